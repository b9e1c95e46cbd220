#pragma once

#include "panels/terminal_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The terminal page's command log: one line per text command sent (as text or, with "CmdHex", as
// hex bytes) and per Modbus frame built (always hex). Text commands are held, each followed by
// the separator '<', so that "CmdHex" can show them again; frames are not held.
class CommandLog {
public:
    // A text command, its line feed included. The log is emptied first when the display has
    // passed its bounds or the held commands (this one included) are over kCharLimit; the command
    // is then shown but no longer held.
    void echo(std::u16string_view command);
    // A binary frame, in hex whatever "CmdHex" says. The log is emptied first when the display
    // has passed its bounds.
    void logFrame(const std::uint8_t* frame, std::size_t count);

    // "CmdHex" changed: the held commands are shown again in the chosen form, one per line. With
    // nothing held only the state changes and the log keeps what it shows.
    void setHex(bool hex);
    // "ClearCmd" and the Modbus switch.
    void clear();

    DisplayUpdate take() { return m_display.take(); }

    bool hex() const { return m_hex; }

private:
    DisplayText m_display{DisplayText::LineEnds::CollapseRuns};
    bool m_hex = false;
    // The code-page bytes of each command followed by '<'.
    std::vector<std::uint8_t> m_held;
};
