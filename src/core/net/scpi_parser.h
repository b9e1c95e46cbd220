#pragma once

#include "core/link/supply_query.h"
#include "core/protocol/setpoint.h"

#include <cstddef>
#include <string>
#include <string_view>

// The SCPI-style line socket's commands: one command per line, mnemonics in their short or long
// form in any case ("VOLT", "voltage"), an optional leading colon and an optional SOURce in front
// of VOLTage and CURRent. Pure text work: nothing here touches the supply.

// A standard SCPI error: its code and the standard's words for it.
struct ScpiError {
    int code = 0;
    std::string_view text = "No error";
};

inline constexpr ScpiError kScpiNoError{0, "No error"};
inline constexpr ScpiError kScpiCommandError{-100, "Command error"};
inline constexpr ScpiError kScpiSyntaxError{-102, "Syntax error"};
inline constexpr ScpiError kScpiDataTypeError{-104, "Data type error"};
inline constexpr ScpiError kScpiParameterNotAllowed{-108, "Parameter not allowed"};
inline constexpr ScpiError kScpiMissingParameter{-109, "Missing parameter"};
inline constexpr ScpiError kScpiUndefinedHeader{-113, "Undefined header"};
inline constexpr ScpiError kScpiCommandProtected{-203, "Command protected"};
inline constexpr ScpiError kScpiDataOutOfRange{-222, "Data out of range"};
inline constexpr ScpiError kScpiIllegalParameterValue{-224, "Illegal parameter value"};
inline constexpr ScpiError kScpiHardwareError{-240, "Hardware error"};
inline constexpr ScpiError kScpiQueueOverflow{-350, "Queue overflow"};

struct ScpiCommand {
    enum class Action {
        None,              // an empty line: nothing to do
        Refused,           // `error` says why
        Identify,          // *IDN?
        OperationComplete, // *OPC?: answers 1
        ClearErrors,       // *CLS
        NextError,         // SYST:ERR?
        Measure,           // MEAS:VOLT? MEAS:CURR? MEAS:POW?: `quantity`
        ReadSetpoint,      // VOLT? CURR? VOLT:PROT? CURR:PROT?: `setpoint`
        WriteSetpoint,     // VOLT <v> ...: `setpoint`, `value`
        ReadOutput,        // OUTP?
        SwitchOutput,      // OUTP ON|OFF: `on`
    };
    Action action = Action::None;
    ScpiError error;
    SupplyQuantity quantity = SupplyQuantity::VoltageOut;
    Setpoint setpoint = Setpoint::Voltage;
    // The value as the supply takes it: rounded to the setpoint's decimals, as an instrument
    // rounds to its resolution. Checked against the supply's own limit only; the operator's
    // envelope and the write permission are the server's to judge.
    float value = 0.0f;
    bool on = false;

    bool writes() const {
        return action == Action::WriteSetpoint || action == Action::SwitchOutput;
    }
};

// One line, without its line end.
ScpiCommand parseScpiLine(std::string_view line);

// The longest line taken; a longer one closes the connection (a line is a few dozen bytes).
inline constexpr std::size_t kMaxScpiLine = 4096;

struct ScpiLineTake {
    enum class State { NeedMore, Line, TooLong };
    State state = State::NeedMore;
    std::string line; // without LF and a CR before it
    std::size_t used = 0;
};

// The first line at the front of `received` (ended by LF).
ScpiLineTake takeScpiLine(std::string_view received, std::size_t maxLine = kMaxScpiLine);

// A SCPI number (<NRf>: sign, digits, point, exponent) as a double; nothing for anything else.
std::optional<double> scpiNumber(std::string_view text);

// The reply to SYST:ERR?: -113,"Undefined header" (with detail after a semicolon when given).
std::string scpiErrorReply(const ScpiError& error, std::string_view detail = {});
