#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// Runs a link on a thread that has no event loop of its own (the command-line tool, tests): the
// thread sleeps until the monitor thread queues received blocks or an exchange's deadline comes,
// then pumps the link or ends the exchange. The loop must be created before the link and outlive
// it.
class LinkLoop : public DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;

    // For the link's constructor: wakes the loop, from any thread.
    SupplyLink::Wake wake();
    void attach(SupplyLink& link, ExchangeQueue* queue);

    // Runs until done() is true (looked at after every pump and deadline) or the limit passes;
    // returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Runs for the whole duration.
    void runFor(std::chrono::milliseconds duration);

    void startDeadline(std::chrono::milliseconds after) override;
    void cancelDeadline() override;

private:
    SupplyLink* m_link = nullptr;
    ExchangeQueue* m_queue = nullptr;
    std::optional<Clock::time_point> m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_wakeup = false;
};
