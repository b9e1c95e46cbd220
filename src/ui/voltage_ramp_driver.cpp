/*
 * Lends the core's ramp runner a Qt timer and a clock, and turns a voltage set into a request for
 * it. When setVoltage returns false nothing has been asked of the runner; otherwise the runner
 * arms the timer through startRampTimer and is called back through onTimer at the timeout.
 */
#include "ui/voltage_ramp_driver.h"

#include "ui/widgets/warning_box.h"

#include <QPointer>
#include <QWidget>

VoltageRampDriver::VoltageRampDriver(SupplyLink& link, ExchangeQueue& exchanges,
                                     EnvelopeSource envelope, QObject* parent)
    : QObject(parent), m_link(link), m_envelope(std::move(envelope)),
      m_runner(link, exchanges, *this, m_clock) {
    m_timer.setSingleShot(true);
    // Steps come at a fifth of a second; a coarse timer would stretch every ramp.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_runner.onTimer(); });
}

VoltageRampDriver::~VoltageRampDriver() = default;

void VoltageRampDriver::startRampTimer(std::chrono::milliseconds after) {
    m_timer.start(after);
}

bool VoltageRampDriver::setVoltage(const ProtocolChoice& protocol, float target,
                                   RampRunner::WriteStep write, QWidget* messageParent) {
    // Read once, so that the check below and the request work with the same envelope.
    const Envelope envelope = m_envelope();
    if (!m_link.isOpen() || envelope.rampVoltsPerSecond <= 0.0)
        return false;
    RampRunner::Request request;
    request.protocol = protocol;
    request.envelope = envelope;
    request.target = target;
    request.write = std::move(write);
    // The panel may be destroyed before the message comes; the pointer then reads null and nothing
    // is shown.
    QPointer<QWidget> parent(messageParent);
    request.problem = [parent](const std::string& message) {
        // Told once the ramp has let go: the box waits for the operator.
        QTimer::singleShot(0, parent, [parent, text = QString::fromStdString(message)] {
            if (!parent.isNull())
                showWarning(parent, QStringLiteral("Voltage not set: %1.").arg(text));
        });
    };
    m_runner.request(std::move(request));
    return true;
}
