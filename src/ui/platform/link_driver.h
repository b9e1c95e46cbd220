#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Runs the link on the UI thread: received blocks are pumped to the observers, and the exchange
// queue's deadline is a single-shot timer. The first block after a quiet spell is pumped at once;
// while blocks keep coming they are pumped every kStreamMs, so a steady stream wakes the UI thread
// a few times a second rather than per block, and a fast stream back to back. While an exchange
// waits for its reply every block is pumped at once, so the exchange ends as soon as its reply is
// complete. The driver must be created before the link and outlive it.
class LinkDriver : public QObject, public DeadlineTimer {
    Q_OBJECT
public:
    // How often a steady stream is pumped.
    static constexpr int kStreamMs = 100;
    // A stream faster than this is pumped back to back, so the link's queue never holds the
    // reader back for a whole interval (bytes per second).
    static constexpr double kFastStream = 1e6;

    explicit LinkDriver(QObject* parent = nullptr);

    // For the link's constructor: asks, from any thread, for a pump on this object's thread.
    SupplyLink::Wake wake();
    // The link to pump and the queue whose deadlines this times.
    void attach(SupplyLink* link, ExchangeQueue* queue);

    void startDeadline(std::chrono::milliseconds after) override;
    void cancelDeadline() override;

private:
    void pump();

    SupplyLink* m_link = nullptr;
    ExchangeQueue* m_queue = nullptr;
    QTimer m_deadline;
    QTimer m_frame;
    QElapsedTimer m_sincePump;
};
