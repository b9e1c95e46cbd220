/*
 * Converts the send box's text into the bytes to send and bytes back into such text, in plain and
 * in hex form. sendTextBytes and sendTextOfBytes are the two basic conversions, and switching the
 * box to hex or back runs through them, so a switched text stands for the same bytes that sending
 * would use. sendRequest decides between writing, beeping and doing nothing. No state is kept
 * between calls.
 */
#include "panels/send_text.h"

#include "core/text/hex_text.h"

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;

bool isEnter(char16_t c) {
    return c == u'\n' || c == u'\r' || c == kLineSeparator || c == kParagraphSeparator;
}

// Hex text as the code page's parser reads it: the edit's paragraph breaks are white space there.
std::u16string withPlainBreaks(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c == kLineSeparator || c == kParagraphSeparator)
            c = u'\n';
    }
    return out;
}

} // namespace

Bytes sendTextBytes(std::u16string_view text) {
    Bytes out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t from = 0; // start of the run of ordinary characters
    // Converts the ordinary characters from `from` up to but not including `to`. An empty run adds
    // nothing, so two Enters in a row give just their four bytes.
    auto flush = [&](std::size_t to) {
        if (to > from) {
            const Bytes run = textToAnsi(text.substr(from, to - from));
            out.insert(out.end(), run.begin(), run.end());
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (!isEnter(c) && c != kLoneCrPicture && c != kLoneLfPicture)
            continue;
        // What stands before the break goes out first, or the bytes would change their order.
        flush(i);
        if (c == kLoneCrPicture) {
            out.push_back(kCr);
        } else if (c == kLoneLfPicture) {
            out.push_back(kLf);
        } else {
            // "\r\n" is one break in the edit, so one Enter.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out.push_back(kCr);
            out.push_back(kLf);
        }
        // Taken after the skip above: for "\r\n" at 4 and 5 the next run starts at 6.
        from = i + 1;
    }
    // No break follows the last run, so it is written here.
    flush(text.size());
    return out;
}

std::u16string sendTextOfBytes(const std::uint8_t* data, std::size_t count) {
    std::u16string text = textOfBytes(data, count);
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A CR at the very end has no partner and counts as a lone one.
        if (c == kCr && i + 1 < text.size() && text[i + 1] == kLf) {
            out.push_back(u'\n');
            ++i;
        } else if (c == kCr) {
            out.push_back(kLoneCrPicture);
        } else if (c == kLf) {
            out.push_back(kLoneLfPicture);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u16string sendTextToHex(std::u16string_view text) {
    return hexOfBytes(sendTextBytes(text));
}

std::u16string sendHexToText(std::u16string_view hexText) {
    const Bytes bytes = parseHexText(withPlainBreaks(hexText));
    return sendTextOfBytes(bytes.data(), bytes.size());
}

SendRequest sendRequest(std::u16string_view text, bool hex) {
    if (!hex)
        return {SendRequest::Action::Write, sendTextBytes(text)};
    // The check and the parser read this same converted text, so they judge the same characters.
    const std::u16string plain = withPlainBreaks(text);
    // Sending the nibble a stray character would stand for would put bytes on the line that the
    // operator never typed.
    if (hasNonHexCharacters(plain))
        return {SendRequest::Action::Beep, {}};
    Bytes bytes = parseHexText(plain);
    if (bytes.empty())
        return {SendRequest::Action::Nothing, {}};
    return {SendRequest::Action::Write, std::move(bytes)};
}
