#pragma once

#include "core/protocol/float_order.h"
#include "core/protocol/supply_protocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Envelope;

// What the network fronts let through, fixed for the run of a server.
struct NetRules {
    // The command set the line speaks: Modbus RTU requests pass through as frames (a gateway),
    // text is asked for value by value, and the TCP client sees one map either way.
    SupplyProtocol line = SupplyProtocol::Text;
    // How floats stand in the registers served to TCP clients (see float_order.h). ABCD by
    // default: high word first, each word high byte first, the big-endian layout the Modbus
    // rules use for every register and most clients assume for a float.
    int tcpOrder = kOrderABCD;
    bool allowWrites = false;
    // The operator's envelope; every setpoint write passes it (none: the supply's own limits).
    const Envelope* envelope = nullptr;
};

inline constexpr std::uint8_t kExceptionIllegalFunction = 0x01;
inline constexpr std::uint8_t kExceptionIllegalAddress = 0x02;
inline constexpr std::uint8_t kExceptionIllegalValue = 0x03;
inline constexpr std::uint8_t kExceptionServerFailure = 0x04;
inline constexpr std::uint8_t kExceptionServerBusy = 0x06;
inline constexpr std::uint8_t kExceptionNoResponse = 0x0B; // gateway target failed to respond

// The supply's map as Modbus TCP clients see it: coils 0000H..000CH, six floats in registers
// 0000H..000BH.
inline constexpr std::uint16_t kServedCoils = 0x000D;
inline constexpr std::uint16_t kServedRegisters = 0x000C;
// Served from the text command set's status byte: mode, output, beep, lock, OVP on, OCP on.
inline constexpr std::uint16_t kTextServedCoils = 0x0008;

// One Modbus TCP request, checked against the map and the rules before anything is sent.
struct ModbusPlan {
    enum class Kind { Refuse, ReadCoils, ReadRegisters, WriteCoil, WriteRegisters };
    Kind kind = Kind::Refuse;
    std::uint8_t function = 0;
    std::uint8_t exception = 0; // Refuse
    std::string why;            // Refuse: for the log
    std::uint16_t start = 0;    // the first coil or register asked for
    std::uint16_t count = 0;    // how many
    bool on = false;            // WriteCoil
    std::vector<float> values;  // WriteRegisters: one per register pair from start

    bool writes() const { return kind == Kind::WriteCoil || kind == Kind::WriteRegisters; }
};

// 01H, 03H, 05H and 10H as the supply takes them. A single register (06H) is half a float and
// several coils (0FH) have no meaning together here, so those and every other function are
// refused with 01H, as writes are when they are not allowed. 10H must write whole floats.
ModbusPlan planModbusRequest(std::span<const std::uint8_t> pdu, const NetRules& rules);

std::vector<std::uint8_t> exceptionPdu(std::uint8_t function, std::uint8_t code);

// The register pairs that hold registers [start, start + count): first pair and how many.
struct PairSpan {
    int first = 0;
    int count = 0;
};
PairSpan pairsCovering(std::uint16_t start, std::uint16_t count);

// The 03H reply for registers [start, start + count) from the floats of pairsCovering, in order.
std::vector<std::uint8_t> registerReadPdu(std::uint16_t start, std::uint16_t count,
                                          std::span<const float> pairs, int order);
// The 01H reply for `coils`, the first in the lowest bit.
std::vector<std::uint8_t> coilReadPdu(const std::vector<bool>& coils);
// The echo a 05H or 10H write answers with.
std::vector<std::uint8_t> writeEchoPdu(const ModbusPlan& plan);
