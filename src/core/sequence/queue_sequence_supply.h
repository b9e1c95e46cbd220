#pragma once

#include "core/link/exchange_queue.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/supply_protocol.h"
#include "core/sequence/sequence_runner.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A sequence's writes as exchanges on the link's queue, in the command set in use: a text set
// command awaits nothing; a Modbus write awaits the supply's echo, and one that does not come (or
// is refused) is reported through `failed`, which ends the run as a lost link.
class QueueSequenceSupply final : public SequenceSupply {
public:
    using Failed = std::function<void(const std::string& why)>;

    QueueSequenceSupply(ExchangeQueue& queue, const ProtocolChoice& protocol,
                        std::chrono::milliseconds replyTimeout, Failed failed);
    ~QueueSequenceSupply();
    QueueSequenceSupply(const QueueSequenceSupply&) = delete;
    QueueSequenceSupply& operator=(const QueueSequenceSupply&) = delete;

    bool writeSetpoint(Setpoint setpoint, float value) override;
    bool switchOutput(bool on) override;
    // A few writes may wait behind a poll; more means the line is behind the sequence.
    bool ready() const override { return m_queue.queued() < kBacklog; }

    static constexpr std::size_t kBacklog = 8;

private:
    bool submitText(const std::u16string& command);
    bool submitModbus(const ModbusFrame& frame, const std::string& what);

    ExchangeQueue& m_queue;
    ProtocolChoice m_protocol;
    std::chrono::milliseconds m_replyTimeout;
    Failed m_failed;
    // Replies still due when this goes find it gone through this.
    std::shared_ptr<QueueSequenceSupply*> m_self;
};
