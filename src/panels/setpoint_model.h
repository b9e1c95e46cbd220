#pragma once

#include "core/protocol/setpoint.h"

#include <string>
#include <string_view>

// Both command panels show the four setpoints: the text command panel's edits hold them, and the
// Modbus panel's value edits show copies that are written back when the operator leaves them.
// The setpoint texts, exactly as the operator sees them. The main window provides them from its
// edits; the Modbus panel is given this at construction.
class SetpointTexts {
public:
    virtual std::u16string setpointText(Setpoint setpoint) const = 0;
    // Sets the text as the program does: no handler of the edit runs.
    virtual void setSetpointText(Setpoint setpoint, std::u16string_view text) = 0;

protected:
    ~SetpointTexts() = default;
};
