#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"

#include <QObject>
#include <QTimer>

// Runs the link on the UI thread: received blocks are pumped to the observers soon after the
// monitor thread queues them, and the exchange queue's deadline is a single-shot timer. The
// driver must be created before the link and outlive it.
class LinkDriver : public QObject, public DeadlineTimer {
    Q_OBJECT
public:
    explicit LinkDriver(QObject* parent = nullptr);

    // For the link's constructor: asks, from any thread, for a pump on this object's thread.
    SupplyLink::Wake wake();
    // The link to pump and the queue whose deadlines this times.
    void attach(SupplyLink* link, ExchangeQueue* queue);

    void startDeadline(std::chrono::milliseconds after) override;
    void cancelDeadline() override;

private:
    SupplyLink* m_link = nullptr;
    ExchangeQueue* m_queue = nullptr;
    QTimer m_deadline;
};
