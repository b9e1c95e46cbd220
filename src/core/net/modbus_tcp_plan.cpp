/*
 * Decides what a Modbus request asks for before anything is sent to the supply, and builds the
 * reply PDUs. planModbusRequest checks function, length, quantity and address in turn and returns
 * either a plan or an exception with its reason. For a register read, pairsCovering tells which
 * float pairs are needed and registerReadPdu cuts the requested registers out of them;
 * coilReadPdu, writeEchoPdu and exceptionPdu build the other replies. Nothing here keeps state.
 */
#include "core/net/modbus_tcp_plan.h"

#include "core/protocol/modbus_frame.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/safety/envelope.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The Modbus rules' largest quantities for one request.
constexpr std::uint16_t kMaxReadCoils = 2000;
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kMaxWriteRegisters = 123;

// High byte first. It does not check the length, so callers must know that at + 1 is inside the
// span.
std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Starts from a fresh plan, so whatever the checks had already filled in is not carried into a
// refusal.
ModbusPlan refuse(std::uint8_t function, std::uint8_t code, std::string why) {
    ModbusPlan plan;
    plan.function = function;
    plan.exception = code;
    plan.why = std::move(why);
    return plan;
}

// On a text line only the output coil can be written; other lines also take the run of coils from
// kCoilBeep to kCoilExit.
bool writableCoil(std::uint16_t address, SupplyProtocol line) {
    if (line == SupplyProtocol::Text)
        return address == kCoilOutput;
    return address == kCoilOutput || (address >= kCoilBeep && address <= kCoilExit);
}

// The setpoint whose pair starts at `address`; nothing for the measured values.
std::optional<Setpoint> setpointAt(std::uint16_t address) {
    for (const SetpointFacts& facts : kSetpointFacts) {
        if (facts.registerPair == address)
            return facts.setpoint;
    }
    return std::nullopt;
}

} // namespace

ModbusPlan planModbusRequest(std::span<const std::uint8_t> pdu, const NetRules& rules) {
    if (pdu.empty())
        return refuse(0, kExceptionIllegalFunction, "empty request");
    const std::uint8_t function = pdu[0];
    const bool known = function == kFnReadCoils || function == kFnReadHolding ||
                       function == kFnWriteCoil || function == kFnWriteRegisters;
    if (!known || (function & 0x80) != 0)
        return refuse(function, kExceptionIllegalFunction, "function not served");
    // All four functions carry two words after the function code, so from here on both can be
    // read.
    if (pdu.size() < 5)
        return refuse(function, kExceptionIllegalValue, "request too short");
    ModbusPlan plan;
    plan.function = function;
    plan.start = wordAt(pdu, 1);
    const std::uint16_t second = wordAt(pdu, 3);

    if (function == kFnReadCoils || function == kFnReadHolding) {
        if (pdu.size() != 5)
            return refuse(function, kExceptionIllegalValue, "request length");
        const bool coils = function == kFnReadCoils;
        if (second == 0 || second > (coils ? kMaxReadCoils : kMaxReadRegisters))
            return refuse(function, kExceptionIllegalValue, "quantity");
        // Added in 32 bits: start 65535 with quantity 2 gives 65537 and is refused, where 16 bits
        // would wrap to 1 and pass.
        const std::uint32_t end = std::uint32_t{plan.start} + second;
        const std::uint16_t served = !coils                                 ? kServedRegisters
                                     : rules.line == SupplyProtocol::Modbus ? kServedCoils
                                                                            : kTextServedCoils;
        if (end > served)
            return refuse(function, kExceptionIllegalAddress, "address outside the map");
        plan.kind = coils ? ModbusPlan::Kind::ReadCoils : ModbusPlan::Kind::ReadRegisters;
        plan.count = second;
        return plan;
    }

    // Reads have returned by now, so this one check covers both kinds of write.
    if (!rules.allowWrites)
        return refuse(function, kExceptionIllegalFunction, "writes are not allowed");

    if (function == kFnWriteCoil) {
        if (pdu.size() != 5)
            return refuse(function, kExceptionIllegalValue, "request length");
        // A coil write has just two legal values; any other word is refused rather than taken as
        // on.
        if (second != 0xFF00 && second != 0x0000)
            return refuse(function, kExceptionIllegalValue, "coil value");
        if (!writableCoil(plan.start, rules.line))
            return refuse(function, kExceptionIllegalAddress, "coil not writable");
        plan.kind = ModbusPlan::Kind::WriteCoil;
        plan.count = 1;
        plan.on = second == 0xFF00;
        return plan;
    }

    // 10H: start, quantity, byte count, the data.
    if (pdu.size() < 6 || second == 0 || second > kMaxWriteRegisters || pdu[5] != second * 2 ||
        pdu.size() != 6u + pdu[5])
        return refuse(function, kExceptionIllegalValue, "quantity or byte count");
    const std::uint32_t end = std::uint32_t{plan.start} + second;
    // A setpoint is a float over two registers, so an odd start or quantity would write half of
    // one.
    if (plan.start < kRegisterVoltageSet || end > kServedRegisters || plan.start % 2 != 0 ||
        second % 2 != 0)
        return refuse(function, kExceptionIllegalAddress, "not whole setpoint registers");
    plan.kind = ModbusPlan::Kind::WriteRegisters;
    plan.count = second;
    // One refused value refuses the whole request, as the values gathered before it are dropped
    // with the plan. In an accepted plan, values[i] belongs to register start + 2 * i.
    for (std::uint16_t r = 0; r < second; r += 2) {
        // Data begins at byte 6 with two bytes to a register: the second pair, r = 2, starts at
        // byte 10.
        const std::size_t at = 6u + std::size_t{r} * 2;
        const FloatBytes bytes{pdu[at], pdu[at + 1], pdu[at + 2], pdu[at + 3]};
        const float value = bytesToFloat(bytes, rules.tcpOrder);
        // Dereferenced unchecked: every even address from kRegisterVoltageSet up to
        // kServedRegisters must have its entry in kSetpointFacts.
        const Setpoint setpoint = *setpointAt(static_cast<std::uint16_t>(plan.start + r));
        const SetpointFacts& facts = setpointFacts(setpoint);
        // NaN would pass both comparisons, so finiteness is tested on its own.
        if (!std::isfinite(value) || value < 0.0f || value > facts.limit)
            return refuse(function, kExceptionIllegalValue,
                          std::string(kSetpointLimitKeys[static_cast<std::size_t>(setpoint)].name) +
                              " outside the supply's range");
        // The envelope can only narrow the supply's own range, which was checked above; a null
        // pointer means there is none.
        if (rules.envelope != nullptr) {
            if (auto refusal = envelopeRefusal(*rules.envelope, setpoint, value))
                return refuse(function, kExceptionIllegalValue, *refusal);
        }
        plan.values.push_back(value);
    }
    return plan;
}

// The high bit marks the reply as an exception: function 0x03 comes back as 0x83.
std::vector<std::uint8_t> exceptionPdu(std::uint8_t function, std::uint8_t code) {
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

// Registers 3 to 6 (start 3, count 4) touch pairs 1, 2 and 3, giving {1, 3}. The count must be at
// least 1, as it is in a read plan.
PairSpan pairsCovering(std::uint16_t start, std::uint16_t count) {
    const int first = start / 2;
    const int last = (start + count - 1) / 2;
    return {first, last - first + 1};
}

// `pairs` must be the values of the span pairsCovering gives for the same start and count; fewer
// would make the copy run past the bytes.
std::vector<std::uint8_t> registerReadPdu(std::uint16_t start, std::uint16_t count,
                                          std::span<const float> pairs, int order) {
    std::vector<std::uint8_t> bytes;
    for (const float value : pairs) {
        const FloatBytes b = floatToBytes(value, order);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // An odd start begins in the middle of a pair, so its first register is skipped: start 3,
    // count 4 takes 8 of the 12 bytes, from the third on.
    const std::size_t skip = (start % 2) * 2u;
    std::vector<std::uint8_t> pdu(2 + count * 2u);
    pdu[0] = kFnReadHolding;
    pdu[1] = static_cast<std::uint8_t>(count * 2);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(skip), count * 2u, pdu.begin() + 2);
    return pdu;
}

// Packs eight coils to a byte, lowest bit first: ten coils take two bytes, and coil 9 is bit 1 of
// the second. Unused high bits stay 0.
std::vector<std::uint8_t> coilReadPdu(const std::vector<bool>& coils) {
    std::vector<std::uint8_t> pdu{0x01, static_cast<std::uint8_t>((coils.size() + 7) / 8)};
    pdu.resize(2 + pdu[1], 0);
    for (std::size_t i = 0; i < coils.size(); ++i) {
        if (coils[i])
            pdu[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return pdu;
}

// Repeats the start, then the value word for a coil or the quantity for registers; the register
// data itself is not sent back.
std::vector<std::uint8_t> writeEchoPdu(const ModbusPlan& plan) {
    std::vector<std::uint8_t> pdu{plan.function};
    putWord(pdu, plan.start);
    if (plan.kind == ModbusPlan::Kind::WriteCoil)
        putWord(pdu, plan.on ? 0xFF00 : 0x0000);
    else
        putWord(pdu, plan.count);
    return pdu;
}
