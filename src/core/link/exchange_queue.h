#pragma once

#include "core/link/supply_link.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

// How an exchange ended.
enum class ExchangeEnd {
    Sent,     // written; no reply was awaited
    Complete, // the reply was complete before the deadline
    TimedOut, // the deadline passed first
    Dropped,  // the port closed before the exchange could end
};

// One request on the link and, optionally, the wait for its reply.
struct Exchange {
    std::vector<std::uint8_t> request;
    // How long the reply may take from the moment the request is written; zero: none is awaited.
    std::chrono::milliseconds timeout{0};
    // Runs right before the request is written (a read empties the receive ring here).
    std::function<void()> beforeSend;
    // Each block received while the exchange waits; true when the reply is now complete.
    std::function<bool(std::span<const std::uint8_t> block)> replyComplete;
    // Called once when the exchange ends, on the link's owner thread.
    std::function<void(ExchangeEnd)> done;
};

// Asks the owner to call ExchangeQueue::onDeadline once the given time has passed, replacing an
// earlier request; cancel withdraws it. The program uses a single-shot timer of the UI thread.
class DeadlineTimer {
public:
    virtual void startDeadline(std::chrono::milliseconds after) = 0;
    virtual void cancelDeadline() = 0;

protected:
    ~DeadlineTimer() = default;
};

// The link's requests, one exchange at a time: a request is written only when the one before has
// ended (its reply complete, its deadline passed, or no reply awaited), so an operator's command
// never lands inside a read's wait and a poll never interleaves with a command. Nothing here
// waits: the link's blocks and the timer drive it, on the owner thread.
class ExchangeQueue : public LinkObserver {
public:
    ExchangeQueue(SupplyLink& link, DeadlineTimer& timer);
    ~ExchangeQueue();
    ExchangeQueue(const ExchangeQueue&) = delete;
    ExchangeQueue& operator=(const ExchangeQueue&) = delete;

    // Queues the exchange and starts it when nothing else runs. False, with nothing queued or
    // called, when the port is closed.
    bool submit(Exchange exchange);
    // Writes the bytes as an exchange that awaits nothing; false when the port is closed.
    bool send(std::span<const std::uint8_t> bytes);

    // An exchange is waiting for its reply.
    bool waiting() const { return m_waiting; }
    // Exchanges not yet started.
    std::size_t queued() const { return m_queue.size(); }

    // The owner's timer fired.
    void onDeadline();

    void onReceived(std::span<const std::uint8_t> block) override;
    void onOpenChanged(bool open) override;

private:
    void startQueued();
    void finishActive(ExchangeEnd end);

    SupplyLink& m_link;
    DeadlineTimer& m_timer;
    std::deque<Exchange> m_queue;
    Exchange m_active;
    bool m_waiting = false;
    bool m_starting = false;
};
