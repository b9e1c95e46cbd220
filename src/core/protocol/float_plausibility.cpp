/*
 * Judges whether received bytes decode to a believable reading and narrows down the byte order
 * from that. fittingOrders decodes all four pairs in each order and keeps the orders where every
 * value passes plausibleReading; onlyOrder then accepts the set only if it is unambiguous.
 */
#include "core/protocol/float_plausibility.h"

#include <cmath>
#include <limits>

namespace {

// How far the supply's single may lie from the decimal number it stands for.
constexpr double kUlpSlack = 2.0;

} // namespace

bool plausibleReading(float value, const ReadingFacts& facts) {
    const int kind = std::fpclassify(value);
    // NaN, infinity and subnormals fail by class; the sign bit test also rejects -0, which a
    // comparison with zero would let through.
    if ((kind != FP_ZERO && kind != FP_NORMAL) || std::signbit(value) || !(value < facts.bound))
        return false;
    if (kind == FP_ZERO)
        return true;
    const double scale = std::pow(10.0, facts.decimals);
    const double v = static_cast<double>(value);
    const double nearest = std::nearbyint(v * scale) / scale;
    // The tolerance grows with the value: near 12.34 one step is about 0.00000095, so the slack is
    // about 0.0000019.
    const double ulp =
        static_cast<double>(std::nextafter(value, std::numeric_limits<float>::infinity()) - value);
    return std::fabs(v - nearest) <= kUlpSlack * ulp;
}

OrderSet fittingOrders(const std::array<FloatBytes, 4>& pairs) {
    OrderSet set = 0;
    for (int order = kOrderDCBA; order <= kOrderBADC; ++order) {
        bool fits = true;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            fits = fits && plausibleReading(bytesToFloat(pairs[i], order),
                                            readingFactsOf(kAllSetpoints[i]));
        if (fits)
            set |= 1u << order;
    }
    return set;
}

std::optional<int> onlyOrder(OrderSet set) {
    std::optional<int> only;
    for (int order = kOrderDCBA; order <= kOrderBADC; ++order) {
        if (!orderFits(set, order))
            continue;
        // Four all-zero pairs fit every order, for instance, and so settle nothing.
        if (only)
            return std::nullopt;
        only = order;
    }
    return only;
}

std::string orderName(int order) {
    static constexpr const char* kNames[] = {"DCBA", "ABCD", "CDAB", "BADC"};
    if (!isValidFloatOrder(order))
        return std::to_string(order);
    return std::to_string(order) + " (" + kNames[order] + ")";
}
