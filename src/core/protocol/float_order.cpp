/*
 * Converts a single-precision value to and from its four frame bytes and builds the text
 * describing an order. The table kPlace drives both directions: encoding stores pattern byte i at
 * kPlace[order][i] and decoding fetches it from there, so with the same order one undoes the
 * other. The order is checked before it indexes the table, and formatOrderText takes its frame
 * bytes from floatToBytes.
 */
#include "core/protocol/float_order.h"

#include "core/text/number_text.h"

#include <cstring>
#include <limits>

namespace {

// Position in the frame of A, B, C, D for each order.
constexpr int kPlace[4][4] = {
    {3, 2, 1, 0}, // DCBA
    {0, 1, 2, 3}, // ABCD
    {2, 3, 0, 1}, // CDAB
    {1, 0, 3, 2}, // BADC
};

std::uint32_t patternOf(float value) {
    std::uint32_t w = 0;
    std::memcpy(&w, &value, sizeof w);
    return w;
}

// A, B, C, D: the pattern's bytes from most to least significant.
FloatBytes splitPattern(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
            static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
}

void appendAscii(std::u16string& out, std::string_view ascii) {
    // Going through unsigned char keeps a char above 7FH from being sign-extended where char is
    // signed.
    for (char c : ascii)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// "%0<digits>X"
void appendHex(std::u16string& out, std::uint32_t value, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // The first shift selects the top digit (28 for eight digits, 4 for two); higher bits of value
    // are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xFu]);
}

} // namespace

bool isValidFloatOrder(int order) {
    return order >= kOrderDCBA && order <= kOrderBADC;
}

FloatBytes floatToBytes(float value, int order) {
    FloatBytes out{};
    if (!isValidFloatOrder(order))
        return out;
    // For 12.0 the pattern is 41400000H; order 2 puts A=41 at 2, B=40 at 3 and C, D at 0 and 1,
    // giving 00 00 41 40.
    const FloatBytes abcd = splitPattern(patternOf(value));
    for (int i = 0; i < 4; ++i)
        out[kPlace[order][i]] = abcd[i];
    return out;
}

float bytesToFloat(const FloatBytes& bytes, int order) {
    if (!isValidFloatOrder(order))
        return std::numeric_limits<float>::quiet_NaN();
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w = (w << 8) | bytes[kPlace[order][i]];
    float value = 0.0f;
    std::memcpy(&value, &w, sizeof value);
    return value;
}

std::u16string formatOrderText(float value, int order) {
    std::u16string text;
    if (!isValidFloatOrder(order))
        return text;
    const std::uint32_t w = patternOf(value);
    const FloatBytes abcd = splitPattern(w);
    const FloatBytes frame = floatToBytes(value, order);
    text.reserve(96);
    appendAscii(text, "float ");
    appendAscii(text, fixedText(static_cast<double>(value), 2));
    appendAscii(text, "(HEX:0x");
    appendHex(text, w, 8);
    static constexpr std::string_view kNames[4] = {" =>A=", ",B=", ",C=", ",D="};
    for (int i = 0; i < 4; ++i) {
        appendAscii(text, kNames[i]);
        appendHex(text, abcd[i], 2);
    }
    appendAscii(text, ")\r\n =>(");
    // One character is enough, since the check above leaves only 0 to 3.
    text.push_back(static_cast<char16_t>(u'0' + order));
    text.push_back(u')');
    for (std::uint8_t byte : frame) {
        text.push_back(u' ');
        appendHex(text, byte, 2);
    }
    return text;
}
