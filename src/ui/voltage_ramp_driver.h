#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/monitor/monitor_clock.h"
#include "core/safety/envelope.h"
#include "core/safety/ramp_runner.h"

#include <QObject>
#include <QTimer>

class QWidget;

// The voltage set of the text command panel and of the Modbus panel, at the envelope's RAMP: the
// core's RampRunner on a single-shot timer of the UI thread. Its problems (a target the envelope
// refuses, a start that cannot be read) are told in a message box.
class VoltageRampDriver : public QObject, private RampTimer {
    Q_OBJECT
public:
    VoltageRampDriver(SupplyLink& link, ExchangeQueue& exchanges, EnvelopeSource envelope,
                      QObject* parent = nullptr);
    ~VoltageRampDriver() override;

    // True when the envelope asks for a ramp and the port is open: then the ramp has started, or
    // gone on from where it stood, or was refused with the operator told. False: the value is to
    // be set at once, the usual way. `write` writes one step.
    bool setVoltage(const ProtocolChoice& protocol, float target, RampRunner::WriteStep write,
                    QWidget* messageParent);

    // The envelope in force asks for a ramp.
    bool ramps() const { return m_envelope().rampVoltsPerSecond > 0.0; }
    bool active() const { return m_runner.active(); }
    const RampRunner& runner() const { return m_runner; }

private:
    void startRampTimer(std::chrono::milliseconds after) override;
    void stopRampTimer() override { m_timer.stop(); }

    SupplyLink& m_link;
    EnvelopeSource m_envelope;
    SystemMonitorClock m_clock;
    QTimer m_timer;
    RampRunner m_runner;
};
