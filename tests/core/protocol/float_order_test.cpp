// The four float byte orders, their description and the edit text to single conversion.
#include "core/protocol/float_order.h"
#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

// Copies the bits without converting the value. Tests compare patterns because a NaN is unequal to
// itself and 0.0f equals -0.0f, so comparing floats would reject the first and miss a wrong sign
// in the second.
std::uint32_t pattern(float value) {
    std::uint32_t w = 0;
    std::memcpy(&w, &value, sizeof w);
    return w;
}

float fromPattern(std::uint32_t w) {
    float value = 0.0f;
    std::memcpy(&value, &w, sizeof value);
    return value;
}

struct OrderCase {
    const char* name;
    std::uint32_t pattern;
    // The numbers 0 to 3 stand for DCBA, ABCD, CDAB and BADC, where A is the most significant byte
    // of the pattern.
    int order;
    FloatBytes frame;
};

class FloatOrderTest : public testing::TestWithParam<OrderCase> {};

// Both directions are checked against literal bytes and not against each other, so the same
// mistake in encoder and decoder cannot cancel out.
TEST_P(FloatOrderTest, EncodesAndDecodesBitExact) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(floatToBytes(fromPattern(c.pattern), c.order), c.frame);
    EXPECT_EQ(pattern(bytesToFloat(c.frame, c.order)), c.pattern);
}

// Worked example: 0x47F12000 has A=47, B=F1, C=20, D=00, so order 2 (CDAB) sends 20 00 47 F1. Its
// four bytes differ, which exposes a swap that 0x41433333 would hide, since its C and D are both
// 33.
INSTANTIATE_TEST_SUITE_P(
    Vectors, FloatOrderTest,
    testing::Values(OrderCase{"F12_2_DCBA", 0x41433333, 0, {0x33, 0x33, 0x43, 0x41}},
                    OrderCase{"F12_2_ABCD", 0x41433333, 1, {0x41, 0x43, 0x33, 0x33}},
                    OrderCase{"F12_2_CDAB", 0x41433333, 2, {0x33, 0x33, 0x41, 0x43}},
                    OrderCase{"F12_2_BADC", 0x41433333, 3, {0x43, 0x41, 0x33, 0x33}},
                    OrderCase{"F123456_DCBA", 0x47F12000, 0, {0x00, 0x20, 0xF1, 0x47}},
                    OrderCase{"F123456_ABCD", 0x47F12000, 1, {0x47, 0xF1, 0x20, 0x00}},
                    OrderCase{"F123456_CDAB", 0x47F12000, 2, {0x20, 0x00, 0x47, 0xF1}},
                    OrderCase{"F123456_BADC", 0x47F12000, 3, {0xF1, 0x47, 0x00, 0x20}},
                    OrderCase{"One_CDAB", 0x3F800000, 2, {0x00, 0x00, 0x3F, 0x80}},
                    OrderCase{"Negative_BADC", 0xC0200000, 3, {0x20, 0xC0, 0x00, 0x00}},
                    // A NaN keeps its payload: the moves never go through arithmetic.
                    OrderCase{"NanPayload_DCBA", 0x7FC12345, 0, {0x45, 0x23, 0xC1, 0x7F}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Ties the hexadecimal patterns used in the tables to the decimal values they are named after.
TEST(FloatOrder, TheKnownValuesAreTheirPatterns) {
    EXPECT_EQ(pattern(12.2f), 0x41433333u);
    EXPECT_EQ(pattern(123456.0f), 0x47F12000u);
}

TEST(FloatOrder, BytesReadInTheWrongOrderGiveAnotherValue) {
    // DCBA sends 12.2 as 33 33 43 41. Read as ABCD, these bytes form the pattern 0x33334341, about
    // 4.17e-8: a valid but wrong number, with nothing in it to show that the order was mistaken.
    const FloatBytes sent = floatToBytes(12.2f, kOrderDCBA);
    EXPECT_FLOAT_EQ(bytesToFloat(sent, kOrderDCBA), 12.2f);
    const float misread = bytesToFloat(sent, kOrderABCD);
    EXPECT_EQ(pattern(misread), 0x33334341u);
    EXPECT_NEAR(misread, 4.17e-8f, 1e-10f);
}

TEST(FloatOrder, AnInvalidOrderEncodesAndDecodesNothing) {
    // The neighbours of the valid range, -1 and 4, and the extremes of int, where using the order
    // as an index or a shift count would do the most damage.
    for (int order :
         {-1, 4, 5, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(order);
        EXPECT_FALSE(isValidFloatOrder(order));
        // Four zero bytes are also the encoding of 0.0f, so the result alone does not reveal a bad
        // order; isValidFloatOrder does. Decoding answers NaN, which no arithmetic turns back into
        // a plausible reading.
        EXPECT_EQ(floatToBytes(12.2f, order), (FloatBytes{0, 0, 0, 0}));
        EXPECT_TRUE(std::isnan(bytesToFloat({0x41, 0x43, 0x33, 0x33}, order)));
        EXPECT_TRUE(formatOrderText(12.2f, order).empty());
    }
    for (int order = 0; order <= 3; ++order)
        EXPECT_TRUE(isValidFloatOrder(order)) << order;
}

struct TextCase {
    const char* name;
    float value;
    int order;
    std::u16string text;
};

class FormatOrderTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(FormatOrderTextTest, ByteForByte) {
    EXPECT_EQ(formatOrderText(GetParam().value, GetParam().order), GetParam().text);
}

// The first part gives the value with two decimals, the pattern and its bytes A to D, and does not
// depend on the order. Only the second line does: it holds the order number and the bytes as they
// are sent. The two are separated by CR LF, with a blank before the arrow.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormatOrderTextTest,
    testing::Values(
        TextCase{"F12_2_ABCD", 12.2f, 1,
                 u"float 12.20(HEX:0x41433333 =>A=41,B=43,C=33,D=33)\r\n =>(1) 41 43 33 33"},
        TextCase{"F12_2_CDAB", 12.2f, 2,
                 u"float 12.20(HEX:0x41433333 =>A=41,B=43,C=33,D=33)\r\n =>(2) 33 33 41 43"},
        TextCase{"F123456_DCBA", 123456.0f, 0,
                 u"float 123456.00(HEX:0x47F12000 =>A=47,B=F1,C=20,D=00)\r\n =>(0) 00 20 F1 47"},
        TextCase{"Zero_BADC", 0.0f, 3,
                 u"float 0.00(HEX:0x00000000 =>A=00,B=00,C=00,D=00)\r\n =>(3) 00 00 00 00"},
        // The single widened to double is printed: 0.005f lies just below 0.005 and rounds down.
        TextCase{"PrintsTheWidenedSingle", 0.005f, 1,
                 u"float 0.00(HEX:0x3BA3D70A =>A=3B,B=A3,C=D7,D=0A)\r\n =>(1) 3B A3 D7 0A"},
        TextCase{"Negative", -2.5f, 1,
                 u"float -2.50(HEX:0xC0200000 =>A=C0,B=20,C=00,D=00)\r\n =>(1) C0 20 00 00"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    std::u16string text;
    float expected;
};

class TextToFloatTest : public testing::TestWithParam<ParseCase> {};

TEST_P(TextToFloatTest, ReadsLikeStrtodThenRoundsToSingle) {
    // Comparing patterns makes the check exact to the bit and includes the sign of zero: "-"
    // without digits must give +0, not -0.
    EXPECT_EQ(pattern(textToFloat(GetParam().text)), pattern(GetParam().expected));
}

// The longest number at the start is used and the rest ignored; without one the result is 0. "0xg"
// reads just the 0. The StopsAtZero text needs its length of 4 to keep what follows the null
// character, and is split because "\05" would be one octal escape. 3.40282356e38 lies above the
// largest single but less than half a step, so it rounds down to it, while 1e39 fits a double and
// becomes infinity as a single.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextToFloatTest,
    testing::Values(
        ParseCase{"Plain", u"12.2", 12.2f}, ParseCase{"Integer", u"61", 61.0f},
        ParseCase{"LeadingPoint", u".5", 0.5f}, ParseCase{"TrailingPoint", u"7.", 7.0f},
        ParseCase{"LeadingBlanks", u" \t\r\n12.5", 12.5f},
        ParseCase{"StopsAtGarbage", u"12.5V", 12.5f},
        ParseCase{"CommaIsNoDecimalPoint", u"12,5", 12.0f}, ParseCase{"Empty", u"", 0.0f},
        ParseCase{"NoNumber", u"abc", 0.0f}, ParseCase{"PointOnly", u".", 0.0f},
        ParseCase{"SignOnly", u"-", 0.0f}, ParseCase{"Minus", u"-3.25", -3.25f},
        ParseCase{"Plus", u"+4.5", 4.5f}, ParseCase{"Exponent", u"1e3", 1000.0f},
        ParseCase{"Hex", u"0x10", 16.0f}, ParseCase{"HexWithoutDigits", u"0xg", 0.0f},
        ParseCase{"StopsAtNonAscii", u"12\u0661", 12.0f},
        ParseCase{"StopsAtZero",
                  std::u16string(u"12\0"
                                 u"5",
                                 4),
                  12.0f},
        ParseCase{"LargestSingle", u"3.4028235e38", std::numeric_limits<float>::max()},
        ParseCase{"JustBelowOverflow", u"3.40282356e38", std::numeric_limits<float>::max()},
        ParseCase{"Overflow", u"1e39", std::numeric_limits<float>::infinity()},
        ParseCase{"NegativeOverflow", u"-1e300", -std::numeric_limits<float>::infinity()},
        ParseCase{"Infinity", u"inf", std::numeric_limits<float>::infinity()},
        ParseCase{"Underflow", u"1e-60", 0.0f},
        // Read as a double first: the text lies a hair above the halfway point between 1 and the
        // next single, the double lands exactly on it, and the single rounds to even, i.e. 1.
        ParseCase{"RoundedTwice", u"1.0000000596046447753906250001", 1.0f}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(TextToFloat, NanText) {
    // Kept out of the table because a pattern comparison would demand one particular NaN; any NaN
    // will do here.
    EXPECT_TRUE(std::isnan(textToFloat(u"nan")));
}

// Options and arguments of the tools: the whole text or nothing.
TEST(FiniteNumber, WholeTextOrNothing) {
    struct Case {
        const char* text;
        // Result with the default format, which also takes an exponent.
        std::optional<double> general;
        // Result with std::chars_format::fixed, which takes no exponent.
        std::optional<double> fixed;
    };
    // Stricter than textToFloat, which skips leading blanks, accepts a plus sign and stops at
    // garbage: here any of these gives no value. "inf" and "nan" parse as numbers but are not
    // finite, and 1e999 is beyond the range of a double. The two formats differ only for "1e3",
    // where fixed would stop before the "e" and leave text unread.
    const Case cases[] = {
        {"12.5", 12.5, 12.5},
        {"-0.25", -0.25, -0.25},
        {"7", 7.0, 7.0},
        {".5", 0.5, 0.5},
        {"1e3", 1000.0, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"5x", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Optionals are compared whole, so a refused text must give no value at all; a 0 in its
        // place would fail.
        EXPECT_EQ(finiteNumber(c.text), c.general) << c.text;
        EXPECT_EQ(finiteNumber(c.text, std::chars_format::fixed), c.fixed) << c.text;
    }
}

} // namespace
