#pragma once

#include "core/protocol/supply_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The answers of the text command set. A query answers its value as plain text, with no line end
// (the supply and the simulator alike); a line end that does follow is allowed. Set commands
// answer nothing.

// What a query's answer looks like, which tells when it is complete.
enum class TextReplyShape {
    Volts,          // VOUT1? VSET1? OVP1?: "12.00"
    Amps,           // IOUT1? ISET1? OCP1?: "2.000"
    Watts,          // POWER?: "24.00"
    Mode,           // MOUT1?: "CV", "CC" or "OFF"
    Status,         // STATUS?: one byte of bits
    Identification, // *IDN?: free text
};

// The shape of the answer to a query word ("VOUT1?" Volts, "MOUT1?" Mode, ...); nothing for a
// word the supply answers in no known shape.
std::optional<TextReplyShape> replyShapeOf(std::u16string_view query);

// True when the bytes received so far are a whole answer of that shape: a number with the
// decimals the supply sends for it (two for volts and watts, three for amperes), one of the three
// mode words, one status byte, or anything ended by a line end. A reply that never takes its
// shape (identification text without a line end, a supply that writes another number of
// decimals) is complete only when the line has stayed quiet, which the caller decides.
bool textReplyComplete(TextReplyShape shape, std::string_view received);

// A measurement or setpoint: digits with at most one decimal point; blanks and a line end around
// it are allowed, nothing else (no sign, no exponent, no unit).
std::optional<double> parseNumberReply(std::string_view reply);
// "CV", "CC" or "OFF".
std::optional<SupplyMode> parseModeReply(std::string_view reply);

// The status byte's bits.
struct SupplyStatus {
    std::uint8_t raw = 0;
    bool constantVoltage = false; // bit 0: 1 CV, 0 CC
    bool beep = false;            // bit 1
    bool lock = false;            // bit 2
    bool ovpOn = false;           // bit 3
    bool ocpOn = false;           // bit 4
    bool tripped = false;         // bit 5: OVP or OCP switched the output off
    bool output = false;          // bit 6
    bool external = false;        // bit 7: the external on/off input
};
SupplyStatus decodeStatus(std::uint8_t raw);
// Exactly one byte, optionally followed by a line end (the byte itself may be any value, 0AH
// included).
std::optional<SupplyStatus> parseStatusReply(std::string_view reply);

// The identification without surrounding blanks and line end; nothing when it is empty or holds
// a byte that is not printable ASCII.
std::optional<std::string> parseIdentificationReply(std::string_view reply);
