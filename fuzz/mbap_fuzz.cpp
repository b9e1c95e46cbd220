// Any bytes as what a Modbus TCP client sends: the framing takes requests off the front until it
// needs more or finds the stream broken, and each request is planned against the map under
// every rule set. The framing must never read past the bytes, must take exactly what the header
// says, and a plan must never let through what the map, the permission or the envelope refuses.
#include "core/net/mbap.h"
#include "core/net/modbus_tcp_plan.h"
#include "core/protocol/setpoint.h"
#include "core/safety/envelope.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkPlan(const ModbusPlan& plan, const NetRules& rules) {
    switch (plan.kind) {
    case ModbusPlan::Kind::Refuse:
        require(plan.exception >= 1 && plan.exception <= 3);
        require(exceptionPdu(plan.function, plan.exception).size() == 2);
        return;
    case ModbusPlan::Kind::ReadCoils:
        require(plan.count >= 1 && plan.start + plan.count <= kServedCoils);
        return;
    case ModbusPlan::Kind::ReadRegisters: {
        require(plan.count >= 1 && plan.start + plan.count <= kServedRegisters);
        const PairSpan pairs = pairsCovering(plan.start, plan.count);
        const std::vector<float> values(static_cast<std::size_t>(pairs.count), 1.5f);
        const auto pdu = registerReadPdu(plan.start, plan.count, values, rules.tcpOrder);
        require(pdu.size() == 2u + plan.count * 2u && pdu[1] == plan.count * 2);
        return;
    }
    case ModbusPlan::Kind::WriteCoil:
        require(rules.allowWrites);
        require(writeEchoPdu(plan).size() == 5);
        return;
    case ModbusPlan::Kind::WriteRegisters:
        require(rules.allowWrites && plan.start >= 4 && plan.start % 2 == 0);
        require(plan.values.size() * 2 == plan.count);
        for (std::size_t i = 0; i < plan.values.size(); ++i) {
            const Setpoint setpoint = static_cast<Setpoint>(plan.start / 2 - 2 + i);
            require(plan.values[i] >= 0.0f && plan.values[i] <= setpointFacts(setpoint).limit);
            if (rules.envelope != nullptr)
                require(!envelopeRefusal(*rules.envelope, setpoint, plan.values[i]));
        }
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    // An exact-size copy, so that a read past the input is caught.
    const std::vector<std::uint8_t> bytes(input, input + size);
    Envelope envelope;
    envelope.highest[0] = 5.0f;
    envelope.highest[3] = 1.0f;
    std::size_t at = 0;
    while (at <= bytes.size()) {
        const MbapTake take = takeMbapRequest({bytes.data() + at, bytes.size() - at});
        if (take.state != MbapTake::State::Request)
            break;
        require(take.used >= kMbapHeaderSize + 1 && take.used <= kMaxAduSize);
        require(take.used <= bytes.size() - at);
        require(take.request.pdu.size() == take.used - kMbapHeaderSize);
        const auto frame = mbapFrame(take.request.transaction, take.request.unit, take.request.pdu);
        require(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                          bytes.begin() + static_cast<long>(at + take.used)) ==
                frame);
        for (int variant = 0; variant < 8; ++variant) {
            NetRules rules;
            rules.line = (variant & 1) ? SupplyProtocol::Modbus : SupplyProtocol::Text;
            rules.allowWrites = (variant & 2) != 0;
            rules.envelope = (variant & 4) ? &envelope : nullptr;
            rules.tcpOrder = variant % 4;
            checkPlan(planModbusRequest(take.request.pdu, rules), rules);
        }
        at += take.used;
    }
    return 0;
}
