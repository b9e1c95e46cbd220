/*
 * Answers Modbus request frames from the state of a SupplyModel and passes writes on to it.
 * handle() checks the CRC and the address, process() picks the coil or register method by function
 * code, and that method returns a reply without address and CRC, which handle() adds. A refusal
 * goes back the same way, as a two-byte reply from exception(). Voltages travel as float volts but
 * are whole 10 mV steps in the model, and currents as float amperes against whole milliamperes, so
 * registerValue() divides and toUnits() multiplies by 100 or 1000.
 */
#include "sim/modbus_slave.h"

#include "core/protocol/float_order.h"
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_framing.h"
#include "sim/supply_model.h"

#include <cmath>

namespace {

// Addresses, counts and coil values come high byte first: 01H 2CH is 300. The caller has to make
// sure that two bytes are there.
std::uint16_t word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void putWord(std::vector<std::uint8_t>& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

// At these limits the data of a reply is 250 bytes in both cases, so its length still fits the
// one-byte count field.
constexpr std::size_t kMaxReadCoils = 2000;
constexpr std::size_t kMaxReadRegisters = 125;

// Register pairs: 0 VOUT, 1 IOUT, 2 VSET, 3 ISET, 4 OVP, 5 OCP. The first two are
// measurements and cannot be written.
constexpr int kFirstWritablePair = 2;

} // namespace

// The model is held by reference and must outlive the slave; the options are copied.
ModbusSlave::ModbusSlave(SupplyModel& model, const Options& options)
    : m_model(model), m_options(options) {}

ModbusSlave::Reply ModbusSlave::handle(const std::uint8_t* frame, std::size_t length) {
    if (!hasValidCrc(frame, length)) {
        ++m_rejected;
        return {};
    }
    const std::uint8_t address = frame[0];
    if (address != m_options.slave && address != 0) {
        ++m_rejected;
        return {};
    }
    // Leaving out the address in front and the two CRC bytes at the end gives the function code
    // and its data. A broadcast gets this far too, so its write reaches the model before the reply
    // is thrown away.
    Reply pdu = process(frame + 1, length - 3);
    if (address == 0 || pdu.empty())
        return {};
    // An exception reply counts as served as well as in m_exceptions. A broadcast is not counted
    // as served, though a refused one still raises m_exceptions.
    ++m_served;
    Reply reply;
    reply.reserve(pdu.size() + 3);
    // The address is swapped before the CRC is computed, so a wrong-slave reply still has a
    // matching CRC unless badCrc is set too.
    reply.push_back(m_options.wrongSlave ? static_cast<std::uint8_t>(m_options.slave + 1)
                                         : m_options.slave);
    reply.insert(reply.end(), pdu.begin(), pdu.end());
    std::uint16_t crc = modbusCrc16(reply.data(), reply.size());
    // Flipping all 16 bits gives a value that differs from the right one whatever the CRC was.
    if (m_options.badCrc)
        crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
    // The CRC goes out low byte first, the reverse of the words written by putWord().
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    return reply;
}

ModbusSlave::Reply ModbusSlave::process(const std::uint8_t* pdu, std::size_t length) {
    const std::uint8_t function = pdu[0];
    switch (function) {
    case 0x01:
        // A function code and two words make five bytes. Checking this first keeps the reads at
        // pdu + 1 and pdu + 3 inside the frame.
        if (length != 5)
            return exception(function, kIllegalValue);
        return readCoils(word(pdu + 1), word(pdu + 3));
    case 0x03:
        if (length != 5)
            return exception(function, kIllegalValue);
        return readRegisters(word(pdu + 1), word(pdu + 3));
    case 0x05:
        if (length != 5)
            return exception(function, kIllegalValue);
        return writeCoil(word(pdu + 1), word(pdu + 3));
    case 0x10:
        return writeRegisters(pdu, length);
    default:
        return exception(function, kIllegalFunction);
    }
}

ModbusSlave::Reply ModbusSlave::exception(std::uint8_t function, std::uint8_t code) {
    ++m_exceptions;
    // The high bit marks the function code as refused: 03H comes back as 83H, followed by the
    // reason.
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

bool ModbusSlave::coil(std::uint16_t address) const {
    using F = SupplyModel::Flag;
    switch (address) {
    case 0x0000:
        return m_model.constantCurrent();
    case 0x0001:
        return m_model.output();
    case 0x0004:
        return m_model.flag(F::Beep);
    case 0x0005:
        return m_model.flag(F::Lock);
    case 0x0006:
        return m_model.ovpEnabled();
    case 0x0007:
        return m_model.ocpEnabled();
    case 0x0008:
        return m_model.flag(F::Auto);
    case 0x0009:
        return m_model.flag(F::List);
    case 0x000A:
        return m_model.flag(F::Sense);
    case 0x000B:
        return m_model.flag(F::Trigger);
    case 0x000C:
        return m_model.flag(F::Exit);
    default:
        return false; // 0002H and 0003H are not used and read as off
    }
}

ModbusSlave::Reply ModbusSlave::readCoils(std::uint16_t start, std::uint16_t count) {
    if (count == 0 || count > kMaxReadCoils)
        return exception(0x01, kIllegalValue);
    // The sum is computed as int, so start FFFFH with count 1 gives 65536 and is refused instead
    // of wrapping to 0.
    if (start + count > kCoilCount)
        return exception(0x01, kIllegalAddress);
    // Rounds up to whole bytes: 13 coils need (13 + 7) / 8 = 2. Bits past the last coil stay 0
    // from the resize.
    const std::uint8_t bytes = static_cast<std::uint8_t>((count + 7) / 8);
    Reply pdu{0x01, bytes};
    pdu.resize(2u + bytes, 0);
    for (std::uint16_t i = 0; i < count; ++i) {
        // The first coil asked for goes into bit 0 of the first data byte, whatever its address.
        // With i = 9 the bit is number 1 of pdu[3].
        if (coil(static_cast<std::uint16_t>(start + i)))
            pdu[2u + i / 8u] = static_cast<std::uint8_t>(pdu[2u + i / 8u] | (1u << (i % 8u)));
    }
    return pdu;
}

ModbusSlave::Reply ModbusSlave::writeCoil(std::uint16_t address, std::uint16_t value) {
    // A coil takes just these two values. The check comes before the address, so a bad value for
    // an unknown coil is reported as a bad value.
    if (value != 0xFF00 && value != 0x0000)
        return exception(0x05, kIllegalValue);
    const bool on = value == 0xFF00;
    using F = SupplyModel::Flag;
    switch (address) {
    case 0x0001:
        m_model.setOutput(on);
        break;
    case 0x0004:
        m_model.setFlag(F::Beep, on);
        break;
    case 0x0005:
        m_model.setFlag(F::Lock, on);
        break;
    case 0x0006:
        m_model.setOvpEnabled(on);
        break;
    case 0x0007:
        m_model.setOcpEnabled(on);
        break;
    case 0x0008:
        m_model.setFlag(F::Auto, on);
        break;
    case 0x0009:
        m_model.setFlag(F::List, on);
        break;
    case 0x000A:
        m_model.setFlag(F::Sense, on);
        break;
    case 0x000B:
        m_model.setFlag(F::Trigger, on);
        break;
    case 0x000C:
        m_model.setFlag(F::Exit, on);
        break;
    default:
        // 0000H (CV/CC) is read-only; 0002H, 0003H and anything past 000CH do not exist.
        return exception(0x05, kIllegalAddress);
    }
    // A successful write is confirmed by echoing the address and value of the request.
    Reply pdu{0x05};
    putWord(pdu, address);
    putWord(pdu, value);
    return pdu;
}

float ModbusSlave::registerValue(int pair) const {
    switch (pair) {
    case 0:
        return static_cast<float>(m_model.measuredVoltage() / 100.0);
    case 1:
        return static_cast<float>(m_model.measuredCurrent() / 1000.0);
    case 2:
        return static_cast<float>(m_model.voltageSet() / 100.0);
    case 3:
        return static_cast<float>(m_model.currentSet() / 1000.0);
    case 4:
        return static_cast<float>(m_model.ovpLevel() / 100.0);
    // Stands for pair 5; the range checks on register addresses keep higher pairs from getting
    // here.
    default:
        return static_cast<float>(m_model.ocpLevel() / 1000.0);
    }
}

std::uint8_t ModbusSlave::registerByte(std::uint16_t byteIndex) const {
    // byteIndex counts bytes from register 0, four to a pair. Register 5 asks for bytes 10 and 11,
    // which are bytes 2 and 3 of pair 2, the voltage setpoint.
    const FloatBytes bytes = floatToBytes(registerValue(byteIndex / 4), m_options.floatOrder);
    return bytes[byteIndex % 4];
}

ModbusSlave::Reply ModbusSlave::readRegisters(std::uint16_t start, std::uint16_t count) {
    if (count == 0 || count > kMaxReadRegisters)
        return exception(0x03, kIllegalValue);
    if (start + count > kRegisterCount)
        return exception(0x03, kIllegalAddress);
    // A register holds two consecutive frame bytes of its pair's float, so a pair read
    // as two registers gives the four bytes in the selected order.
    Reply pdu{0x03, static_cast<std::uint8_t>(count * 2)};
    // A read may start or end in the middle of a pair, unlike a write, because each register is
    // worked out on its own.
    for (std::uint16_t r = start; r < start + count; ++r) {
        pdu.push_back(registerByte(static_cast<std::uint16_t>(r * 2)));
        pdu.push_back(registerByte(static_cast<std::uint16_t>(r * 2 + 1)));
    }
    return pdu;
}

bool ModbusSlave::toUnits(int pair, float value, int& units) {
    const bool volts = pair == 2 || pair == 4;
    const int max = volts ? SupplyModel::kMaxVoltage10mV : SupplyModel::kMaxCurrentMa;
    // Any value below zero is refused here, even one so small that it would round to 0. NaN and
    // infinity must not reach lround.
    if (!std::isfinite(value) || value < 0.0f)
        return false;
    const double scaled = static_cast<double>(value) * (volts ? 100.0 : 1000.0);
    // Stops large values before lround, whose result might not fit. A value of exactly max + 0.5
    // passes but rounds up to max + 1, which the last comparison refuses.
    if (scaled > max + 0.5)
        return false;
    units = static_cast<int>(std::lround(scaled));
    return units <= max;
}

void ModbusSlave::applyUnits(int pair, int units) {
    switch (pair) {
    case 2:
        m_model.setVoltage(units);
        break;
    case 3:
        m_model.setCurrent(units);
        break;
    case 4:
        m_model.setOvpLevel(units);
        break;
    default:
        m_model.setOcpLevel(units);
        break;
    }
}

ModbusSlave::Reply ModbusSlave::writeRegisters(const std::uint8_t* pdu, std::size_t length) {
    // Function, start, count and byte count take six bytes, so pdu[5] may be read only after this
    // check.
    if (length < 6)
        return exception(0x10, kIllegalValue);
    const std::uint16_t start = word(pdu + 1);
    const std::uint16_t count = word(pdu + 3);
    const std::uint8_t byteCount = pdu[5];
    // The count, the byte count and the real length must agree before data is read: 4 registers
    // need a byte count of 8 and a length of 14.
    if (count == 0 || count > 123 || byteCount != count * 2 || length != 6u + byteCount)
        return exception(0x10, kIllegalValue);
    if (start + count > kRegisterCount || start < kFirstWritablePair * 2)
        return exception(0x10, kIllegalAddress);
    // Values are whole floats: a write must cover complete register pairs.
    if (start % 2 != 0 || count % 2 != 0)
        return exception(0x10, kIllegalAddress);
    // Check every value before changing anything, so a refused write leaves no trace.
    const int firstPair = start / 2;
    const int pairs = count / 2;
    // Has room for all six pairs; as writes start at pair 2 or later, at most four entries are
    // used.
    int units[kRegisterCount / 2] = {};
    for (int i = 0; i < pairs; ++i) {
        FloatBytes b{};
        for (std::size_t k = 0; k < 4; ++k)
            b[k] = pdu[6u + static_cast<std::size_t>(i) * 4u + k];
        if (!toUnits(firstPair + i, bytesToFloat(b, m_options.floatOrder), units[i]))
            return exception(0x10, kIllegalValue);
    }
    for (int i = 0; i < pairs; ++i)
        applyUnits(firstPair + i, units[i]);
    Reply reply{0x10};
    putWord(reply, start);
    putWord(reply, count);
    return reply;
}
