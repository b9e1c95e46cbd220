#pragma once

#include "panels/terminal_text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The terminal page's receive display: every delivered block shown as text, as hex, or in Modbus
// mode as one hex line per block; the text received since the last clear, held so that "Receive
// as Hex" can show it again in the other form; and the display's bounds.
class ReceiveDisplay {
public:
    enum class View { Text, Hex, Modbus };

    // Hex text waiting for a line end is shown once it passes this many characters.
    static constexpr std::size_t kPendingLimit = std::size_t{1} << 16;

    // One delivered block, in the order received. The display and the held text are emptied
    // first when the display has passed its bounds or the held text is over kCharLimit.
    void received(const std::uint8_t* data, std::size_t count);

    // "Receive as Hex" changed: the display is emptied and everything held shown again in the
    // chosen form, where every run of line ends is one break. The hex line waiting for its line
    // end is kept. Ignored in Modbus view, where the box cannot be clicked.
    void setHex(bool hex);
    // The "ModBus RS485_ID:" box changed: display, held text and pending hex line are emptied;
    // the view becomes Modbus when on, Text when off.
    void setModbus(bool on);
    // "Clear Receive": display and held text emptied; a hex line waiting for its line end stays.
    void clear();

    DisplayUpdate take() { return m_display.take(); }

    View view() const { return m_view; }

private:
    void receivedHex(const std::uint8_t* data, std::size_t count);
    void render();

    DisplayText m_display{DisplayText::LineEnds::JoinCrLf};
    View m_view = View::Text;
    // The text of each block up to its first zero byte, kept as its code-page bytes: one byte per
    // character, and the form both renderings start from.
    std::vector<std::uint8_t> m_held;
    // The live hex view's bytes after the last line end, shown when their line ends.
    std::vector<std::uint8_t> m_pending;
};
