#include "ui/platform/link_driver.h"

#include <QMetaObject>

LinkDriver::LinkDriver(QObject* parent) : QObject(parent) {
    m_deadline.setSingleShot(true);
    // A read's 75 ms wait is a bound the operator relies on, not a hint.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_queue != nullptr)
            m_queue->onDeadline();
    });
    m_frame.setSingleShot(true);
    m_frame.setInterval(kStreamMs);
    connect(&m_frame, &QTimer::timeout, this, &LinkDriver::pump);
}

SupplyLink::Wake LinkDriver::wake() {
    return [this] { QMetaObject::invokeMethod(this, &LinkDriver::pump, Qt::QueuedConnection); };
}

void LinkDriver::attach(SupplyLink* link, ExchangeQueue* queue) {
    m_link = link;
    m_queue = queue;
}

void LinkDriver::pump() {
    if (m_link == nullptr)
        return;
    m_frame.stop();
    const bool prompt = m_queue != nullptr && m_queue->waiting();
    const double seconds =
        m_sincePump.isValid() ? static_cast<double>(m_sincePump.nsecsElapsed()) / 1e9 : 1.0;
    m_sincePump.start();
    const std::size_t handed =
        m_link->pump(prompt ? SupplyLink::NextWake::OnNextBlock : SupplyLink::NextWake::Deferred);
    const bool fast = static_cast<double>(handed) > kFastStream * seconds;
    // The queue may have started waiting while the blocks were handed on.
    if (m_queue != nullptr && m_queue->waiting())
        m_link->wakeOnNextBlock();
    else if (fast || m_link->readerHeldBack())
        m_frame.start(0);
    else if (handed > 0)
        m_frame.start(kStreamMs);
}

void LinkDriver::startDeadline(std::chrono::milliseconds after) {
    m_deadline.start(after);
    // The exchange's reply must not wait for the next frame.
    if (m_link != nullptr)
        m_link->wakeOnNextBlock();
}

void LinkDriver::cancelDeadline() {
    m_deadline.stop();
}
