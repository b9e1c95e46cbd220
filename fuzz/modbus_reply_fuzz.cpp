// Any bytes as the drained reply of a 03H read. The first input byte is the slave address asked,
// the rest the reply. The check must never look past the bytes it is given and must accept only a
// complete, intact answer from that slave; whatever it accepts, and any four data bytes under a
// repaired CRC, must decode, re-encode and be described in every byte order without fault.
#include "core/protocol/float_order.h"
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_frame.h"
#include "panels/modbus_panel_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkDecoding(const FloatBytes& data) {
    for (int order = 0; order < 4; ++order) {
        const float value = bytesToFloat(data, order);
        require(floatToBytes(value, order) == data);
        const std::u16string text = formatOrderText(value, order);
        require(text.rfind(u"float ", 0) == 0);
        require(text.find(u")\r\n =>(") != std::u16string::npos);
        for (const RegisterEntry& entry : kRegisterMap) {
            const std::optional<std::u16string> line = formatReadLine(entry, value);
            require(line.has_value() == (value >= 0.0f && value < entry.readBound));
            if (line)
                require(line->rfind(u"\r\n", 0) == 0 && line->size() < 64);
            require(readDisplayLine(entry, data, order) == line);
        }
    }
    require(formatOrderText(bytesToFloat(data, 0), 4).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t slave = input[0];
    // An exact-size copy, so that a read past the reply is caught.
    const std::vector<std::uint8_t> reply(input + 1, input + std::min<std::size_t>(size, 4097));
    const int count = static_cast<int>(reply.size());

    const std::optional<FloatBytes> data = checkHoldingReply(reply.data(), count, slave);
    if (data) {
        require(count >= 9 && reply[0] == slave && reply[1] == 0x03 && reply[2] == 0x04);
        // A frame followed by its own CRC (low byte first) has a CRC of zero.
        require(modbusCrc16(reply.data(), 9) == 0);
        require(std::equal(data->begin(), data->end(), reply.begin() + 3));
        checkDecoding(*data);
    }

    // The same data bytes under a correct header and CRC are always an answer.
    if (count >= 7) {
        std::uint8_t fixed[9] = {slave, 0x03, 0x04, reply[3], reply[4], reply[5], reply[6], 0, 0};
        const std::uint16_t crc = modbusCrc16(fixed, 7);
        fixed[7] = static_cast<std::uint8_t>(crc & 0xFF);
        fixed[8] = static_cast<std::uint8_t>(crc >> 8);
        const std::optional<FloatBytes> repaired = checkHoldingReply(fixed, 9, slave);
        require(repaired.has_value() && std::equal(repaired->begin(), repaired->end(), fixed + 3));
        checkDecoding(*repaired);
        require(!checkHoldingReply(fixed, 8, slave).has_value());
        require(!checkHoldingReply(fixed, 9, static_cast<std::uint8_t>(slave + 1)).has_value());
    }
    return 0;
}
