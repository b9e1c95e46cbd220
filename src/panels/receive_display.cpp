#include "panels/receive_display.h"

#include <cstring>

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::size_t kHexWidth = 3; // "%02X "

bool isLineEnd(std::uint8_t b) {
    return b == kCr || b == kLf;
}

// Characters hex rendering can add for count bytes, breaks included.
std::size_t hexRoom(std::size_t count) {
    return kHexWidth * count + count / (DisplayText::kDisplayLineLength / kHexWidth) + 2;
}

} // namespace

void ReceiveDisplay::received(const std::uint8_t* data, std::size_t count) {
    // Lines bound the display in text use; the size bounds also catch one line that never ends
    // (a device without line ends, Modbus mode's one line per block).
    if (m_display.overBounds() || m_held.size() > DisplayText::kCharLimit) {
        m_display.clear();
        m_held.clear();
    }
    if (count == 0) {
        if (m_view == View::Modbus)
            m_display.endLine();
        return;
    }
    const void* zero = std::memchr(data, 0, count);
    const std::size_t textLength =
        zero == nullptr ? count
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
    m_held.insert(m_held.end(), data, data + textLength);

    switch (m_view) {
    case View::Modbus:
        m_display.reserve(hexRoom(count));
        m_display.appendHex(data, count);
        m_display.endLine();
        break;
    case View::Hex:
        receivedHex(data, count);
        break;
    case View::Text:
        m_display.reserve(textLength + textLength / DisplayText::kDisplayLineLength + 1);
        m_display.appendTextBytes(data, textLength);
        break;
    }
}

void ReceiveDisplay::receivedHex(const std::uint8_t* data, std::size_t count) {
    // Each line completed in this block is shown with what was pending before it; the first line
    // end of a run ends the line, so the LF of a CR LF opens the next one. The run starts afresh
    // with every block.
    m_display.reserve(hexRoom(count + m_pending.size()) + count);
    std::size_t from = 0;
    int run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!isLineEnd(data[i])) {
            run = 0;
            continue;
        }
        if (++run != 1)
            continue;
        if (!m_pending.empty()) {
            m_display.appendHex(m_pending.data(), m_pending.size());
            m_pending.clear();
        }
        m_display.appendHex(data + from, i + 1 - from);
        m_display.endLine();
        from = i + 1;
    }
    m_pending.insert(m_pending.end(), data + from, data + count);
    // A line that never ends is shown as it grows instead of being held without bound.
    if (kHexWidth * m_pending.size() > kPendingLimit) {
        m_display.appendHex(m_pending.data(), m_pending.size());
        m_pending.clear();
    }
}

void ReceiveDisplay::setHex(bool hex) {
    if (m_view == View::Modbus)
        return;
    m_view = hex ? View::Hex : View::Text;
    render();
}

void ReceiveDisplay::setModbus(bool on) {
    m_display.clear();
    m_held.clear();
    m_pending.clear();
    m_view = on ? View::Modbus : View::Text;
}

void ReceiveDisplay::clear() {
    m_display.clear();
    m_held.clear();
}

void ReceiveDisplay::render() {
    m_display.clear();
    if (m_held.empty())
        return;
    const std::uint8_t* const data = m_held.data();
    const std::size_t count = m_held.size();
    std::size_t from = 0;
    int run = 0;
    if (m_view == View::Hex) {
        // Line ends are shown as bytes too; the first of each run ends the display line.
        m_display.reserve(hexRoom(count) + count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!isLineEnd(data[i])) {
                run = 0;
            } else if (++run == 1) {
                m_display.appendHex(data + from, i + 1 - from);
                m_display.endLine();
                from = i + 1;
            }
        }
        m_display.appendHex(data + from, count - from);
        return;
    }
    // Text: every run of line ends is one break, so empty lines are not shown.
    m_display.reserve(count + count / DisplayText::kDisplayLineLength + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (!isLineEnd(data[i])) {
            run = 0;
            continue;
        }
        if (++run == 1) {
            m_display.appendTextBytes(data + from, i - from);
            m_display.endLine();
        }
        from = i + 1;
    }
    m_display.appendTextBytes(data + from, count - from);
    // A CR at the very end was shown as a break; the LF of the same pair may still arrive.
    if (data[count - 1] == kCr)
        m_display.continueAfterCr();
}
