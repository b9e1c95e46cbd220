// Any bytes as the drained reply of a 03H read. The first input byte is the slave address asked,
// the rest the reply. The check must never look past the bytes it is given and must accept only a
// complete, intact answer from that slave; whatever it accepts, and any four data bytes under a
// repaired CRC, must decode, re-encode and be described in every byte order without fault.
#include "modbus/float_order.h"
#include "modbus/modbus_crc.h"
#include "modbus/modbus_frame.h"
#include "modbus/register_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void CheckDecoding(const FloatBytes& data) {
    for (int order = 0; order < 4; ++order) {
        const float value = BytesToFloat(data, order);
        Require(FloatToBytes(value, order) == data);
        const std::u16string text = FormatOrderText(value, order);
        Require(text.rfind(u"float ", 0) == 0);
        Require(text.find(u")\r\n =>(") != std::u16string::npos);
        for (const RegisterEntry& entry : kRegisterMap) {
            const std::optional<std::u16string> line = FormatReadLine(entry, value);
            Require(line.has_value() == (value >= 0.0f && value < entry.readBound));
            if (line)
                Require(line->rfind(u"\r\n", 0) == 0 && line->size() < 64);
            Require(ReadDisplayLine(entry, data, order) == line);
        }
    }
    Require(FormatOrderText(BytesToFloat(data, 0), 4).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t slave = input[0];
    // An exact-size copy, so that a read past the reply is caught.
    const std::vector<std::uint8_t> reply(input + 1, input + std::min<std::size_t>(size, 4097));
    const int count = static_cast<int>(reply.size());

    const std::optional<FloatBytes> data = CheckHoldingReply(reply.data(), count, slave);
    if (data) {
        Require(count >= 9 && reply[0] == slave && reply[1] == 0x03 && reply[2] == 0x04);
        // A frame followed by its own CRC (low byte first) has a CRC of zero.
        Require(ModbusCrc16(reply.data(), 9) == 0);
        Require(std::equal(data->begin(), data->end(), reply.begin() + 3));
        CheckDecoding(*data);
    }

    // The same data bytes under a correct header and CRC are always an answer.
    if (count >= 7) {
        std::uint8_t fixed[9] = {slave, 0x03, 0x04, reply[3], reply[4], reply[5], reply[6], 0, 0};
        const std::uint16_t crc = ModbusCrc16(fixed, 7);
        fixed[7] = static_cast<std::uint8_t>(crc & 0xFF);
        fixed[8] = static_cast<std::uint8_t>(crc >> 8);
        const std::optional<FloatBytes> repaired = CheckHoldingReply(fixed, 9, slave);
        Require(repaired.has_value() && std::equal(repaired->begin(), repaired->end(), fixed + 3));
        CheckDecoding(*repaired);
        Require(!CheckHoldingReply(fixed, 8, slave).has_value());
        Require(!CheckHoldingReply(fixed, 9, static_cast<std::uint8_t>(slave + 1)).has_value());
    }
    return 0;
}
