// The simulator's byte input: arbitrary bytes with silences between them, through the
// framer into the text protocol, the Modbus slave and the model. Nothing may crash,
// memory stays bounded and the model never leaves its ranges.
#include "sim/ascii_protocol.h"
#include "sim/modbus_slave.h"
#include "sim/supply_model.h"
#include "sim/wire_framer.h"

#include <fuzzer/FuzzedDataProvider.h>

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
    FuzzedDataProvider in(data, size);
    ModbusSlave::Options o;
    o.slave = in.ConsumeIntegralInRange<std::uint8_t>(1, 247);
    o.floatOrder = in.ConsumeIntegralInRange<int>(0, 3);
    o.badCrc = in.ConsumeBool();
    o.wrongSlave = in.ConsumeBool();
    SupplyModel model(in.ConsumeIntegralInRange<int>(0, 1000) / 10.0);
    AsciiProtocol ascii(model);
    ModbusSlave slave(model, o);
    WireFramer framer(ascii, slave);

    std::vector<WireFramer::Reply> replies;
    while (in.remaining_bytes() > 0) {
        const std::vector<std::uint8_t> chunk =
            in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
        framer.feed(chunk.data(), chunk.size(), replies);
        if (in.ConsumeBool())
            framer.silence(replies);
        check(ascii.partialLength() <= AsciiProtocol::kMaxLine);
        for (const auto& r : replies)
            check(!r.empty() && r.size() <= 256);
        replies.clear();
        check(model.voltageSet() >= 0 && model.voltageSet() <= SupplyModel::kMaxVoltage10mV);
        check(model.currentSet() >= 0 && model.currentSet() <= SupplyModel::kMaxCurrentMa);
        check(model.measuredVoltage() <= model.voltageSet());
        check(!model.output() || model.measuredCurrent() <= model.currentSet());
    }
    return 0;
}
