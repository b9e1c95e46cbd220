#pragma once

#include "core/protocol/setpoint.h"
#include "core/protocol/supply_protocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A setpoint that went out to the supply, whoever wrote it: a button, the operator's own typing,
// a ramp, a sequence, a network client.
struct SetpointWrite {
    Setpoint setpoint;
    float value;

    bool operator==(const SetpointWrite&) const = default;
};

// Reads the setpoints out of the bytes written to the supply, so that the plot knows what the
// output was set to whichever path set it. Text commands are read line by line as the supply
// takes them ("VSET1:12.50" and its line feed; a line may come in pieces); a Modbus request is
// one write of a setpoint's register pair to the slave in use, in its float order, with a good
// CRC. Only what the supply would take counts: a value it refuses (above its limit, not a number)
// changes nothing.
class SetpointWatch {
public:
    // A text line longer than any command is not one: it is dropped rather than kept growing.
    static constexpr std::size_t kLongestLine = 64;

    std::vector<SetpointWrite> onSent(std::span<const std::uint8_t> bytes,
                                      const ProtocolChoice& protocol);
    // The port closed or the command set changed: a piece of a line is no longer continued.
    void reset();

private:
    std::string m_line;
    bool m_overlong = false;
};
