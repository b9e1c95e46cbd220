/*
 * Converts between the supply's single-byte text and UTF-16 through one table, searched forwards
 * by charOfByte and backwards by byteOfChar, so the two directions cannot drift apart. A second
 * pair, utf16 and ascii, bypasses the table for plain command words and numbers.
 */
#include "core/text/code_page.h"

namespace {

// Bytes 0x80..0x9F of Windows-1252; the five it leaves unassigned stand for the C1 control of
// the same value so that no byte is lost on the way to text and back.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t charOfByte(std::uint8_t b) {
    return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
}

// Returns false and leaves out untouched when the code page lacks the character. The euro sign
// 0x20AC sits at index 0 and gives byte 0x80, while U+0080 itself is not in the table and fails.
bool byteOfChar(char16_t c, std::uint8_t& out) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out = static_cast<std::uint8_t>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == c) {
            out = static_cast<std::uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::u16string ansiToText(const std::uint8_t* data, std::size_t count) {
    std::u16string text;
    text.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        text[i] = charOfByte(data[i]);
    return text;
}

Bytes textToAnsi(std::u16string_view text) {
    Bytes bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        std::uint8_t b = 0;
        if (byteOfChar(c, b)) {
            bytes.push_back(b);
            continue;
        }
        // A character outside the code page (a surrogate pair counts as one) becomes '?'.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            ++i;
        bytes.push_back('?');
    }
    return bytes;
}

std::u16string textOfBytes(const std::uint8_t* data, std::size_t count) {
    std::size_t end = 0;
    // The bound is tested before the byte is read, so data without a zero byte is taken whole and
    // a count of 0 reads nothing.
    while (end < count && data[end] != 0)
        ++end;
    return ansiToText(data, end);
}

std::u16string utf16(std::string_view ascii) {
    std::u16string text;
    text.reserve(ascii.size());
    // Going through unsigned char stops sign extension: where char is signed, byte 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    for (char c : ascii)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return text;
}

std::string ascii(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    // Works per UTF-16 unit, so a surrogate pair gives two '?' here but one in textToAnsi.
    for (const char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}
