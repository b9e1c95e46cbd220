/*
 * Turns bytes into spaced hex text and typed hex text back into bytes. Parsing never fails, so
 * hasNonHexCharacters is the separate check for input that would be misread; both share
 * isWhiteSpace and so agree on what is skipped.
 */
#include "core/text/hex_text.h"

namespace {

bool isWhiteSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
           c == 0x00A0 || c == 0x3000;
}

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

std::uint8_t nibbleOf(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    // Letters of both cases land on their value: 'A' is 0x41, plus 9 is 0x4A, masked to 10. A
    // stray 'G' gives 0x50 and so 0.
    return static_cast<std::uint8_t>((c + 9) & 0x0F);
}

} // namespace

std::u16string hexOfBytes(const std::uint8_t* data, std::size_t count) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
        text.push_back(u' ');
    }
    return text;
}

Bytes parseHexText(std::u16string_view text) {
    std::u16string digits;
    digits.reserve(text.size());
    // Blanks go before pairing, so "1 2 3" reads as 12 30. They also go before the conversion,
    // which would turn U+3000 into '?' and so into a digit.
    for (char16_t c : text) {
        if (!isWhiteSpace(c))
            digits.push_back(c);
    }
    const Bytes ansi = textToAnsi(digits);
    Bytes out;
    out.reserve((ansi.size() + 1) / 2);
    for (std::size_t i = 0; i < ansi.size(); i += 2) {
        const std::uint8_t high = nibbleOf(ansi[i]);
        const std::uint8_t low = (i + 1 < ansi.size()) ? nibbleOf(ansi[i + 1]) : 0;
        out.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return out;
}

bool hasNonHexCharacters(std::u16string_view text) {
    for (char16_t c : text) {
        if (!isWhiteSpace(c) && !isHexDigit(c))
            return true;
    }
    return false;
}
