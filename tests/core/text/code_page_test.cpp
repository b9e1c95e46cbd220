/*
 * Checks the conversions between bytes and UTF-16 text: the code page in both directions, text
 * ending at a zero byte, and hex text written and parsed. Bytes to text loses nothing, while text
 * to bytes replaces what the code page lacks.
 */
#include "core/text/code_page.h"
#include "core/text/hex_text.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiText, EveryByteRoundTripsThroughOneCharacter) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::u16string text = ansiToText(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(textToAnsi(text), all);
}

TEST(AnsiText, CodePageCharacters) {
    struct Row {
        std::uint8_t byte;
        char16_t ch;
    };
    // 0x80 and 0x9F move to other code points, while bytes such as 0x81 and 0x8D keep their own
    // number; without that the round trip of all 256 bytes would break.
    const Row rows[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D},
                        {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}, {0x9F, 0x0178},
                        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x00, 0x0000}};
    for (const Row& r : rows) {
        // Pointer and length, like the counted string, let the 0x00 row through as one real
        // character instead of an end of text.
        EXPECT_EQ(ansiToText(&r.byte, 1), std::u16string(1, r.ch)) << int(r.byte);
        EXPECT_EQ(textToAnsi(std::u16string(1, r.ch)), Bytes{r.byte}) << int(r.byte);
    }
}

TEST(AnsiText, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    // U+4E2D is not in the code page; U+1F600 is a surrogate pair and counts as one character.
    EXPECT_EQ(textToAnsi(u"a\u4E2Db\U0001F600c"), (Bytes{'a', '?', 'b', '?', 'c'}));
}

TEST(AnsiText, TextOfBytesStopsAtTheFirstZero) {
    const Bytes bytes{'O', 'K', 0, 'X'};
    EXPECT_EQ(textOfBytes(bytes), u"OK");
    EXPECT_EQ(textOfBytes(Bytes{0, 'A'}), u"");
    EXPECT_EQ(textOfBytes(Bytes{0x80, 'A'}), u"\u20ACA");
}

TEST(AnsiText, HexRendering) {
    // Each byte is followed by a space, the last one too.
    EXPECT_EQ(hexOfBytes(Bytes{0x00, 0x0A, 0xAB, 0xFF}), u"00 0A AB FF ");
    EXPECT_EQ(hexOfBytes(Bytes{}), u"");
}

struct HexCase {
    const char* name;
    std::u16string text;
    Bytes bytes;
    // Spaces, tabs and line breaks do not count as non-hex.
    bool nonHex;
};

class ParseHexTextTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexTextTest, Parses) {
    const HexCase& c = GetParam();
    EXPECT_EQ(parseHexText(c.text), c.bytes);
    EXPECT_EQ(hasNonHexCharacters(c.text), c.nonHex);
}

// Digits pair up across blanks, and an odd last one becomes a high nibble: "1 2 3" gives 0x12
// 0x30. By the nibble rule 'g' (0x67) gives 0 and ',' (0x2C) gives 5, hence 0x05; U+00E9 gives 2
// and, standing alone, 0x20. Such text is still parsed, and only hasNonHexCharacters tells it
// apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHexTextTest,
    ::testing::Values(HexCase{"Spaced", u"01 06 0a", {0x01, 0x06, 0x0A}, false},
                      HexCase{"OddLength", u"abc", {0xAB, 0xC0}, false},
                      HexCase{"PairsAcrossSpaces", u"1 2 3", {0x12, 0x30}, false},
                      HexCase{"OnlySpaces", u"   ", {}, false}, HexCase{"Empty", u"", {}, false},
                      HexCase{"TabsAndLineBreaks", u"01\t02\r\n0A\n", {0x01, 0x02, 0x0A}, false},
                      HexCase{"UpperAndLower", u"aBcDeF", {0xAB, 0xCD, 0xEF}, false},
                      // Characters that are not hex digits keep the nibble rule: (c + 9) & 0x0F.
                      HexCase{"CommaAndG", u"g,", {0x05}, true}, HexCase{"ZZ", u"ZZ", {0x33}, true},
                      HexCase{"NonAsciiLetter", u"\u00E9", {0x20}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiText, Utf16OfAscii) {
    EXPECT_EQ(utf16("VSET1:12.00\n"), u"VSET1:12.00\n");
}

} // namespace
