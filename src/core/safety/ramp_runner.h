#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/monitor/monitor_clock.h"
#include "core/protocol/supply_protocol.h"
#include "core/safety/envelope.h"
#include "core/safety/voltage_ramp.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Asks the owner to call RampRunner::onTimer once the time has passed, replacing an earlier
// request. The program uses a single-shot timer of the UI thread; tavrin-cli its own loop.
class RampTimer {
public:
    virtual void startRampTimer(std::chrono::milliseconds after) = 0;
    virtual void stopRampTimer() = 0;

protected:
    ~RampTimer() = default;
};

// Takes the supply's voltage setpoint to a new value at the envelope's RAMP, on the link's owner
// thread. A request first reads the setpoint the supply holds (VSET1? or its register pair, as
// the program's own query on the exchange queue), then writes the steps VoltageRamp plans, one
// per timer call. A request while a ramp runs goes on from where the ramp stands. Each step is
// judged by the envelope before it is written; a step that lowers the voltage always passes, so
// a supply left above a new limit can still be brought down gently. A close of the port ends the
// ramp: the last value written stands.
class RampRunner : private LinkObserver {
public:
    // Writes one step (the value and its text in the setpoint's format, "10.00"); false when it
    // could not be written, which ends the ramp.
    using WriteStep = std::function<bool(float value, const std::u16string& text)>;
    // Why the ramp did not start or did not end at its target, in the operator's words.
    using Problem = std::function<void(const std::string& message)>;

    struct Request {
        ProtocolChoice protocol;
        Envelope envelope;
        float target = 0.0f;
        QueryTiming timing;
        WriteStep write;
        Problem problem;
    };

    RampRunner(SupplyLink& link, ExchangeQueue& queue, RampTimer& timer, const MonitorClock& clock);
    ~RampRunner();
    RampRunner(const RampRunner&) = delete;
    RampRunner& operator=(const RampRunner&) = delete;

    // False, with the problem told and nothing sent, when the envelope refuses the target or the
    // port is closed.
    bool request(Request request);
    // The timer fired: writes the step that is due.
    void onTimer();
    // Gives the ramp up; the last value written stands.
    void stop();

    // Reading the start, or stepping.
    bool active() const { return m_readingStart || (m_ramp && m_ramp->running()); }
    bool readingStart() const { return m_readingStart; }
    // The last value written by the ramp that runs or ran last.
    std::optional<float> lastWritten() const { return m_lastWritten; }

private:
    void onStartRead(const QueryResult& result);
    void scheduleNext();
    void onClosing() override { stop(); }
    void onOpenChanged(bool open) override {
        if (!open)
            stop();
    }

    SupplyLink& m_link;
    ExchangeQueue& m_queue;
    RampTimer& m_timer;
    const MonitorClock& m_clock;
    Request m_request;
    std::optional<VoltageRamp> m_ramp;
    std::optional<float> m_lastWritten;
    bool m_readingStart = false;
    // Queries still on the queue when the runner goes find it gone through this.
    std::shared_ptr<RampRunner*> m_self;
};
