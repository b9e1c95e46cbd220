#include "core/link/holding_read.h"

#include <array>
#include <thread>

void sendModbusFrame(ModbusLink& link, const ModbusFrame& frame) {
    link.logFrameHex(frame.data(), frame.length);
    if (link.isOpen())
        link.sendRaw(frame.data(), frame.length);
}

std::optional<FloatBytes> queryHolding(ModbusLink& link, std::uint8_t slave,
                                       std::uint16_t address) {
    const ModbusFrame request = buildReadHolding(slave, address);
    link.logFrameHex(request.data(), request.length);
    if (!link.isOpen())
        return std::nullopt;

    std::array<std::uint8_t, RxRing::kDrainMax> reply{};
    {
        // Whatever arrived before (a late reply to an earlier frame) must not pass for this reply.
        std::lock_guard<std::mutex> lock(link.rxLock());
        link.ring().clear();
    }
    link.sendRaw(request.data(), request.length);
    // The monitor thread fills the ring meanwhile; the lock is not held across the wait.
    std::this_thread::sleep_for(kHoldingReplyWait);
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(link.rxLock());
        count = link.ring().drain(reply.data());
    }
    return checkHoldingReply(reply.data(), count, slave);
}
