// Modbus requests for the simulator with a correct CRC, so every input reaches the
// function handlers: replies must be well formed, for us, and at most one frame long.
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_framing.h"
#include "sim/modbus_slave.h"
#include "sim/supply_model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 300)
        return 0;
    ModbusSlave::Options o;
    o.floatOrder = data[0] & 3;
    SupplyModel model;
    ModbusSlave slave(model, o);
    // Several requests in a row share one model, as on a line.
    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t length = 1u + data[pos] % 16u;
        std::vector<std::uint8_t> frame{1};
        for (std::size_t i = pos + 1; i < size && i <= pos + length; ++i)
            frame.push_back(data[i]);
        pos += length + 1;
        const std::uint16_t crc = modbusCrc16(frame.data(), frame.size());
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        const auto reply = slave.handle(frame.data(), frame.size());
        if (frame.size() < 4) {
            check(reply.empty());
            continue;
        }
        check(reply.size() >= 5 && reply.size() <= 256);
        check(reply[0] == 1);
        check(hasValidCrc(reply.data(), reply.size()));
        check((reply[1] | 0x80) == (frame[1] | 0x80));
        if (reply[1] & 0x80)
            check(reply.size() == 5 && reply[2] >= 1 && reply[2] <= 3);
    }
    return 0;
}
