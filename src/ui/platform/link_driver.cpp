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
}

SupplyLink::Wake LinkDriver::wake() {
    return [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_link != nullptr)
                    m_link->pump();
            },
            Qt::QueuedConnection);
    };
}

void LinkDriver::attach(SupplyLink* link, ExchangeQueue* queue) {
    m_link = link;
    m_queue = queue;
}

void LinkDriver::startDeadline(std::chrono::milliseconds after) {
    m_deadline.start(after);
}

void LinkDriver::cancelDeadline() {
    m_deadline.stop();
}
