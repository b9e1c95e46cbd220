/*
 * Builds the text a display is to show next, broken into lines of bounded length. The append
 * functions and endLine add to m_update and count characters, breaks and the length of the open
 * line, until take hands the update over. Those counts and m_last outlive take, because the next
 * block continues the same line: a CR at the end of one block and an LF at the start of the next
 * still make one break. Only clear resets them.
 */
#include "panels/terminal_text.h"

#include "core/text/code_page.h"
#include "core/text/hex_text.h"

#include <array>
#include <utility>

namespace {

bool isLineEnd(char16_t c) {
    return c == u'\r' || c == u'\n';
}

// The code page as a table, so a block converts with one lookup per byte.
const std::array<char16_t, 256>& codePageTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<std::uint8_t, 256> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        // The lookup relies on one character per byte, so that text[i] belongs to byte i.
        const std::u16string text = ansiToText(bytes.data(), bytes.size());
        std::array<char16_t, 256> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = text[i];
        return out;
    }();
    return table;
}

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
constexpr std::size_t kHexWidth = 3; // "%02X "

} // namespace

void DisplayText::clear() {
    // Text not yet taken is dropped, and the flag stays in the update until take, together with
    // whatever is appended after it.
    m_update.clear = true;
    m_update.append.clear();
    m_breaks = 0;
    m_chars = 0;
    m_lineLength = 0;
    m_last = 0;
}

void DisplayText::reserve(std::size_t extra) {
    m_update.append.reserve(m_update.append.size() + extra);
}

DisplayUpdate DisplayText::take() {
    DisplayUpdate out = std::move(m_update);
    // A moved-from update may keep its old content, its clear flag among it, so a fresh one takes
    // its place.
    m_update = DisplayUpdate{};
    return out;
}

template <class Char, class Convert>
void DisplayText::appendChars(const Char* data, std::size_t count, Convert convert) {
    // Written through a pointer into room made beforehand: every character gives at most one, and
    // the long-line rule adds at most one break per kDisplayLineLength characters and one more.
    std::u16string& text = m_update.append;
    const std::size_t start = text.size();
    // The extra one covers a line that is already full: a single character then needs two places,
    // the break and itself.
    text.resize(start + count + count / kDisplayLineLength + 1);
    char16_t* const first = text.data() + start;
    char16_t* out = first;
    const bool collapse = m_lineEnds == LineEnds::CollapseRuns;
    char16_t last = m_last;
    std::size_t lineLength = m_lineLength;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = convert(data[i]);
        if (isLineEnd(c)) {
            // "\r\n\r\n" gives one break when runs collapse and two otherwise, since then only an
            // LF right after a CR is joined.
            const bool joined = collapse ? isLineEnd(last) : (c == u'\n' && last == u'\r');
            last = c;
            if (!joined) {
                *out++ = u'\n';
                lineLength = 0;
                ++breaks;
            }
            continue;
        }
        // The break waits for the next character, so a line that is exactly full and then meets
        // its own line end gets one break, not two.
        if (lineLength == kDisplayLineLength) {
            *out++ = u'\n';
            lineLength = 0;
            ++breaks;
        }
        *out++ = c;
        ++lineLength;
        last = c;
    }
    const auto added = static_cast<std::size_t>(out - first);
    // Cuts off the room that was not used; out and first must not be used after this.
    text.resize(start + added);
    m_chars += added;
    m_breaks += breaks;
    m_lineLength = lineLength;
    m_last = last;
}

void DisplayText::appendText(std::u16string_view text) {
    appendChars(text.data(), text.size(), [](char16_t c) { return c; });
}

void DisplayText::appendTextBytes(const std::uint8_t* data, std::size_t count) {
    const std::array<char16_t, 256>& table = codePageTable();
    appendChars(data, count, [&table](std::uint8_t b) { return table[b]; });
}

void DisplayText::appendHex(const std::uint8_t* data, std::size_t count) {
    // Returning early also leaves m_last alone, so an empty call does not come between a CR and
    // its LF.
    if (count == 0)
        return;
    // A paragraph holds whole bytes only: it is continued before the byte that would take it
    // past kDisplayLineLength characters.
    constexpr std::size_t kBytesPerParagraph = kDisplayLineLength / kHexWidth;
    std::u16string& text = m_update.append;
    const std::size_t start = text.size();
    text.resize(start + kHexWidth * count + count / kBytesPerParagraph + 1);
    char16_t* const first = text.data() + start;
    char16_t* out = first;
    std::size_t lineLength = m_lineLength;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (lineLength + kHexWidth > kDisplayLineLength) {
            *out++ = u'\n';
            lineLength = 0;
            ++breaks;
        }
        const std::uint8_t b = data[i];
        // 0x3F becomes '3', 'F' and a blank.
        out[0] = kHexDigits[b >> 4];
        out[1] = kHexDigits[b & 0x0F];
        out[2] = u' ';
        out += kHexWidth;
        lineLength += kHexWidth;
    }
    const auto added = static_cast<std::size_t>(out - first);
    text.resize(start + added);
    m_chars += added;
    m_breaks += breaks;
    m_lineLength = lineLength;
    // Even a 0x0D byte was shown as digits and a blank, so it is no line end here, and an endLine
    // that follows does break the line.
    m_last = u' ';
}

void DisplayText::endLine() {
    // The CR breaks unless a collapsing display has just had a line end; the LF then joins it.
    const bool joined = m_lineEnds == LineEnds::CollapseRuns && isLineEnd(m_last);
    if (!joined) {
        m_update.append.push_back(u'\n');
        ++m_chars;
        ++m_breaks;
        m_lineLength = 0;
    }
    // Recorded as LF, so without collapsing an LF that comes next makes a break of its own. That
    // is why ReceiveDisplay::render calls continueAfterCr when its text ended in a CR.
    m_last = u'\n';
}
