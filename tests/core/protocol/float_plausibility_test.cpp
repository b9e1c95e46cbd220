// Whether a float read from the supply can be one of its values, and in which byte orders its
// setpoints read as such: the check that keeps a write in a wrong order off the wire.
#include "core/protocol/float_plausibility.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

float fromPattern(std::uint32_t pattern) {
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

struct ReadingCase {
    const char* name;
    float value;
    ReadingFacts facts;
    bool plausible;
};

const ReadingCase kReadings[] = {
    {"Zero", 0.0f, kVoltageReading, true},
    {"NegativeZero", -0.0f, kVoltageReading, false},
    {"SmallestStep", 0.01f, kVoltageReading, true},
    {"TwelvePointTwo", 12.2f, kVoltageReading, true},
    {"JustBelowTheVoltsBound", 61.99f, kVoltageReading, true},
    {"TheVoltsBound", 62.0f, kVoltageReading, false},
    {"ThreeDecimalsAsVolts", 12.345f, kVoltageReading, false},
    {"ThreeDecimalsAsAmperes", 1.234f, kCurrentReading, true},
    {"JustBelowTheAmperesBound", 10.999f, kCurrentReading, true},
    {"AboveTheAmperesBound", 12.2f, kCurrentReading, false},
    {"FourDecimalsAsAmperes", 1.2345f, kCurrentReading, false},
    // A supply that computes hundredths in single precision is a unit in the last place off.
    {"HundredthsComputedInSingle", 1219.0f * 0.01f, kVoltageReading, true},
    {"Negative", -1.0f, kVoltageReading, false},
    // 12.00 V (41400000H) sent DCBA and read CDAB.
    {"TwelveReadInCdab", fromPattern(0x40410000), kVoltageReading, false},
    // The same sent DCBA and read ABCD: a subnormal that prints as 0.00.
    {"TwelveReadInAbcd", fromPattern(0x00004041), kVoltageReading, false},
    {"SmallestNormal", std::numeric_limits<float>::min(), kVoltageReading, false},
    {"Infinity", std::numeric_limits<float>::infinity(), kVoltageReading, false},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), kVoltageReading, false},
};

class Readings : public testing::TestWithParam<ReadingCase> {};

TEST_P(Readings, PlausibleOnlyAsTheSupplysOwnValue) {
    const ReadingCase& c = GetParam();
    EXPECT_EQ(plausibleReading(c.value, c.facts), c.plausible);
}

INSTANTIATE_TEST_SUITE_P(Cases, Readings, testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

FloatBytes bytesOf(const FloatVector& vector, int order) {
    FloatBytes bytes{};
    std::memcpy(bytes.data(), vector.inOrder[order], bytes.size());
    return bytes;
}

// A value the supply holds, as it stands in a frame in any order, reads plausibly in that order
// alone; one it cannot hold reads plausibly in none.
TEST(FloatPlausibility, TheShared12Point2AndTheLargeVectorOverAllOrders) {
    for (int sent = kOrderDCBA; sent <= kOrderBADC; ++sent) {
        for (int read = kOrderDCBA; read <= kOrderBADC; ++read) {
            EXPECT_EQ(
                plausibleReading(bytesToFloat(bytesOf(kFloat12_2, sent), read), kVoltageReading),
                read == sent)
                << "sent " << sent << ", read " << read;
            EXPECT_FALSE(
                plausibleReading(bytesToFloat(bytesOf(kFloat123456, sent), read), kVoltageReading))
                << "sent " << sent << ", read " << read;
        }
    }
}

std::array<FloatBytes, 4> setpointsInOrder(const std::array<float, 4>& values, int order) {
    std::array<FloatBytes, 4> pairs{};
    for (std::size_t i = 0; i < values.size(); ++i)
        pairs[i] = floatToBytes(values[i], order);
    return pairs;
}

TEST(FloatPlausibility, SetpointsNameTheOneOrderTheyWereSentIn) {
    // 12.00 V, 2.000 A, OVP 61.00 V, OCP 10.000 A; then values with every byte distinct.
    for (const std::array<float, 4>& values :
         {std::array<float, 4>{12.0f, 2.0f, 61.0f, 10.0f},
          std::array<float, 4>{0.19f, 1.234f, 47.59f, 9.876f}}) {
        for (int order = kOrderDCBA; order <= kOrderBADC; ++order) {
            const OrderSet fitting = fittingOrders(setpointsInOrder(values, order));
            EXPECT_EQ(fitting, OrderSet{1} << order) << "order " << order;
            EXPECT_EQ(onlyOrder(fitting), order);
        }
    }
}

TEST(FloatPlausibility, ZeroSetpointsCannotTellTheOrder) {
    const OrderSet fitting = fittingOrders(setpointsInOrder({0.0f, 0.0f, 0.0f, 0.0f}, 0));
    EXPECT_EQ(fitting, 0xFu);
    EXPECT_EQ(onlyOrder(fitting), std::nullopt);
    // One value the supply cannot hold spoils every order.
    auto pairs = setpointsInOrder({12.0f, 2.0f, 61.0f, 10.0f}, kOrderABCD);
    pairs[3] = floatToBytes(123456.0f, kOrderABCD);
    EXPECT_EQ(fittingOrders(pairs), 0u);
    EXPECT_EQ(onlyOrder(0u), std::nullopt);
}

} // namespace
