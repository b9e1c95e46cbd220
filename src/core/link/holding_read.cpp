#include "core/link/holding_read.h"

#include "core/protocol/modbus_frame.h"

#include <array>

namespace {

std::optional<FloatBytes> replyInRing(SupplyLink& link, std::uint8_t slave, bool drain) {
    std::array<std::uint8_t, RxRing::kDrainMax> reply{};
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(link.rxLock());
        count = drain ? link.ring().drain(reply.data()) : link.ring().peek(reply.data());
    }
    return checkHoldingReply(reply.data(), count, slave);
}

} // namespace

Exchange ringHoldingReadExchange(SupplyLink& link, std::uint8_t slave, std::uint16_t address,
                                 std::function<void(std::optional<FloatBytes>)> done) {
    const ModbusFrame request = buildReadHolding(slave, address);
    Exchange exchange;
    exchange.request.assign(request.data(), request.data() + request.length);
    exchange.timeout = kHoldingReplyWait;
    exchange.beforeSend = [&link] {
        std::lock_guard<std::mutex> lock(link.rxLock());
        link.ring().clear();
    };
    // The monitor thread puts every block into the ring before the link hands it on, so the ring
    // already holds this block when it is seen here.
    exchange.replyComplete = [&link, slave](std::span<const std::uint8_t>) {
        return replyInRing(link, slave, false).has_value();
    };
    exchange.done = [&link, slave, done = std::move(done)](ExchangeEnd end) {
        // Cut short by another question: what the ring holds may be that one's answer.
        if (end == ExchangeEnd::Dropped || end == ExchangeEnd::Interrupted) {
            done(std::nullopt);
            return;
        }
        done(replyInRing(link, slave, true));
    };
    return exchange;
}
