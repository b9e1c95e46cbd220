#include "modbus/modbus_transaction.h"

#include <array>
#include <thread>

void SendModbusFrame(ModbusLink& link, const ModbusFrame& frame) {
    link.LogFrameHex(frame.data(), frame.length);
    if (link.IsOpen())
        link.SendRaw(frame.data(), frame.length);
}

std::optional<FloatBytes> QueryHolding(ModbusLink& link, std::uint8_t slave,
                                       std::uint16_t address) {
    const ModbusFrame request = BuildReadHolding(slave, address);
    link.LogFrameHex(request.data(), request.length);
    if (!link.IsOpen())
        return std::nullopt;

    std::array<std::uint8_t, RxRing::kDrainMax> reply{};
    {
        // Whatever arrived before (a late reply to an earlier frame) must not pass for this reply.
        std::lock_guard<std::mutex> lock(link.RxLock());
        link.Ring().Clear();
    }
    link.SendRaw(request.data(), request.length);
    // The monitor thread fills the ring meanwhile; the lock is not held across the wait.
    std::this_thread::sleep_for(kHoldingReplyWait);
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(link.RxLock());
        count = link.Ring().Drain(reply.data());
    }
    return CheckHoldingReply(reply.data(), count, slave);
}
