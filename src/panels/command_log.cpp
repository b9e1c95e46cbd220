/*
 * Writes sent commands and frames to the display and keeps the command bytes so they can be shown
 * again in the other form. Both logging calls check the display's bounds before appending, and
 * whenever the display is emptied there the held bytes go with it, so a later setHex cannot bring
 * back lines already dropped.
 */
#include "panels/command_log.h"

#include "core/text/code_page.h"
#include "core/text/hex_text.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kSeparator = '<';

} // namespace

void CommandLog::echo(std::u16string_view command) {
    const Bytes bytes = textToAnsi(command);
    m_held.insert(m_held.end(), bytes.begin(), bytes.end());
    m_held.push_back(kSeparator);
    if (m_display.overBounds() || m_held.size() > DisplayText::kCharLimit) {
        m_held.clear();
        m_display.clear();
    }
    if (m_hex)
        m_display.appendHex(bytes.data(), bytes.size());
    else
        m_display.appendText(command);
    m_display.endLine();
}

void CommandLog::logFrame(const std::uint8_t* frame, std::size_t count) {
    if (m_display.overBounds()) {
        m_held.clear();
        m_display.clear();
    }
    m_display.appendHex(frame, count);
    m_display.endLine();
}

void CommandLog::setHex(bool hex) {
    m_hex = hex;
    if (m_held.empty())
        return;
    m_display.clear();
    const auto end = m_held.cend();
    auto from = m_held.cbegin();
    // Each pass shows the bytes up to the next separator: held "A<B<" gives "A", then "B", and
    // ends because from has reached the end.
    while (from != end) {
        const auto to = std::find(from, end, kSeparator);
        const std::uint8_t* data = m_held.data() + (from - m_held.cbegin());
        const auto count = static_cast<std::size_t>(to - from);
        if (m_hex)
            m_display.appendHex(data, count);
        else
            m_display.appendTextBytes(data, count);
        if (to == end)
            break;
        m_display.endLine();
        from = to + 1;
    }
}

void CommandLog::clear() {
    m_held.clear();
    m_display.clear();
}
