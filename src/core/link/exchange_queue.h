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
    // The operator's request for an answer of its own was written while this one waited: what
    // comes next may be that answer, so nothing more is taken for this one's. Asking again later
    // is the caller's choice.
    Interrupted,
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

// The link's requests. Nothing here waits: the link's blocks and the timer drive it, on the
// owner thread.
//
// The operator's requests (submitOperator: a clicked command, the send box, a Modbus panel
// button) are written at once, whatever else waits. One that asks for an answer opens the
// operator's wait: until that answer is complete (or its time is up) nothing of the program's
// own starts, so a poll never lands between the operator's question and its answer.
//
// The program's own exchanges (submit: monitor polls, tavrin-cli's requests, reads that take
// their reply for a value) run one at a time, in order, outside the operator's wait. When the
// operator asks for an answer while one of them waits for its reply, that one ends Interrupted:
// the next bytes may be the operator's answer, and a poll must never take it for its own.
//
// A stale reply (a late answer to a request written before the port was opened, or to an
// operator's query whose wait ended without it) must not pass for the answer of the next
// request. So after an open, and after such a wait, the first exchange of the program's own
// that awaits a reply is preceded by a quiet line: nothing is written until no byte has come for
// as long as that exchange would wait for its reply (the longest a reply takes that it would
// accept), at most kSettleLimit, and what comes meanwhile is swallowed.
//
// What the queue has accepted from the operator is never dropped: a close writes what is still
// queued before the port goes. Exchanges of the program's own still queued at a close end
// Dropped.
//
// The queue tells the link which received blocks answer the program's own exchanges, so that an
// observer of the operator's traffic only (the terminal page) is spared the monitor's replies.
class ExchangeQueue : public LinkObserver {
public:
    // How many received blocks push a settle's quiet spell back at most; after them the spell
    // runs out and the exchange starts anyway (a line that never falls quiet cannot be settled).
    static constexpr int kSettleBlocks = 64;
    // The longest quiet spell a settle asks for: a reply later than this after the open is no
    // longer told from the answer (a minute's timeout must not cost a minute per open).
    static constexpr std::chrono::milliseconds kSettleLimit{1000};

    ExchangeQueue(SupplyLink& link, DeadlineTimer& timer);
    ~ExchangeQueue();
    ExchangeQueue(const ExchangeQueue&) = delete;
    ExchangeQueue& operator=(const ExchangeQueue&) = delete;

    // The program's own exchange: queued, and started when nothing else waits. False, with
    // nothing queued or called, when the port is closed.
    bool submit(Exchange exchange);
    // Writes the bytes as an exchange of the program's own that awaits nothing; false when the
    // port is closed.
    bool send(std::span<const std::uint8_t> bytes);

    // The operator's request: written now, unless it takes its reply for a value (it has a
    // `done`, like the Modbus panel's read) and another reply is awaited; then it goes first in
    // line and is written as soon as that wait ends. False, with nothing written, when the port
    // is closed.
    bool submitOperator(Exchange exchange);

    // Something waits for bytes: a reply, the operator's answer, or a quiet line.
    bool waiting() const { return m_wait != Wait::None; }
    // Exchanges not yet started.
    std::size_t queued() const { return m_queue.size(); }

    // The owner's timer fired.
    void onDeadline();

    void onReceived(std::span<const std::uint8_t> block) override;
    void onClosing() override;
    void onOpenChanged(bool open) override;

private:
    enum class Wait {
        None,
        Program,  // m_active waits for its reply
        Operator, // the operator's last query waits for its answer
        Settle,   // the line must fall quiet before the next exchange of the program's own
    };
    struct Queued {
        Exchange exchange;
        bool fromOperator = false;
    };

    void startQueued();
    void startSettle(std::chrono::milliseconds quiet);
    void finishActive(ExchangeEnd end);
    void finishOperator(ExchangeEnd end);
    bool write(Exchange& exchange);

    SupplyLink& m_link;
    DeadlineTimer& m_timer;
    std::deque<Queued> m_queue;
    Wait m_wait = Wait::None;
    Exchange m_active;
    bool m_activeFromOperator = false;
    Exchange m_operator;
    // The operator's answer can be told complete by its shape: no other reply is on its way.
    bool m_operatorShapeTrusted = false;
    // A stale reply may still come: the next exchange that awaits a reply settles first.
    bool m_unsettled = false;
    std::chrono::milliseconds m_settleQuiet{0};
    int m_settleBlocks = 0;
    bool m_starting = false;
};
