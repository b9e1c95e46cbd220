#include "core/link/exchange_queue.h"

#include <algorithm>
#include <utility>

ExchangeQueue::ExchangeQueue(SupplyLink& link, DeadlineTimer& timer)
    : m_link(link), m_timer(timer) {
    m_link.addObserver(this);
    // A reply awaited by an exchange of the program's own, not by one the operator started.
    m_link.setProgramTrafficTest(
        [this] { return m_wait == Wait::Program && !m_activeFromOperator; });
}

ExchangeQueue::~ExchangeQueue() {
    m_link.setProgramTrafficTest({});
    m_link.removeObserver(this);
}

bool ExchangeQueue::submit(Exchange exchange) {
    if (!m_link.isOpen())
        return false;
    m_queue.push_back(Queued{std::move(exchange), false});
    startQueued();
    return true;
}

bool ExchangeQueue::send(std::span<const std::uint8_t> bytes) {
    Exchange exchange;
    exchange.request.assign(bytes.begin(), bytes.end());
    return submit(std::move(exchange));
}

bool ExchangeQueue::submitOperator(Exchange exchange) {
    if (!m_link.isOpen())
        return false;
    const bool awaitsReply = exchange.timeout.count() > 0;
    if (awaitsReply && exchange.done && (waiting() || m_unsettled)) {
        // A read whose reply becomes a value must not take another's: it goes ahead of the
        // program's own exchanges, behind the operator's reads queued before it.
        const auto firstOfProgram = std::find_if(m_queue.begin(), m_queue.end(),
                                                 [](const Queued& q) { return !q.fromOperator; });
        m_queue.insert(firstOfProgram, Queued{std::move(exchange), true});
        startQueued();
        return true;
    }
    if (!awaitsReply) {
        // A command awaits nothing: whatever waits goes on waiting, since no answer of this
        // one can come between.
        if (!write(exchange)) {
            if (exchange.done)
                exchange.done(ExchangeEnd::Dropped);
            return true;
        }
        if (exchange.done)
            exchange.done(ExchangeEnd::Sent);
        return true;
    }
    // The operator's question: from now on the next bytes may be its answer.
    bool trusted = true;
    switch (m_wait) {
    case Wait::Program:
        m_timer.cancelDeadline();
        m_unsettled = true;
        finishActive(ExchangeEnd::Interrupted);
        trusted = false;
        break;
    case Wait::Operator:
        finishOperator(ExchangeEnd::Interrupted);
        trusted = false;
        break;
    case Wait::Settle:
        trusted = false;
        break;
    case Wait::None:
        break;
    }
    m_timer.cancelDeadline();
    m_wait = Wait::None;
    if (!write(exchange)) {
        if (exchange.done)
            exchange.done(ExchangeEnd::Dropped);
        startQueued();
        return true;
    }
    m_operator = std::move(exchange);
    m_operatorShapeTrusted = trusted;
    m_wait = Wait::Operator;
    m_timer.startDeadline(m_operator.timeout);
    return true;
}

void ExchangeQueue::onDeadline() {
    switch (m_wait) {
    case Wait::Program:
        // Whoever asked decides whether a late reply must be let by (runQuery does).
        finishActive(ExchangeEnd::TimedOut);
        break;
    case Wait::Operator:
        // An answer that has not come may still come.
        m_unsettled = true;
        finishOperator(ExchangeEnd::TimedOut);
        break;
    case Wait::Settle:
        // Every block pushed the spell back, so the line has been quiet for all of it.
        m_wait = Wait::None;
        m_unsettled = false;
        break;
    case Wait::None:
        break;
    }
    startQueued();
}

void ExchangeQueue::onReceived(std::span<const std::uint8_t> block) {
    switch (m_wait) {
    case Wait::Program:
        if (!m_active.replyComplete || !m_active.replyComplete(block))
            return;
        m_timer.cancelDeadline();
        finishActive(ExchangeEnd::Complete);
        break;
    case Wait::Operator:
        if (!m_operator.replyComplete || !m_operator.replyComplete(block))
            return;
        m_timer.cancelDeadline();
        // Complete by its shape, but another reply was on its way: the operator's own answer
        // may still be to come.
        if (!m_operatorShapeTrusted)
            m_unsettled = true;
        finishOperator(ExchangeEnd::Complete);
        break;
    case Wait::Settle:
        if (block.empty() || m_settleBlocks >= kSettleBlocks)
            return;
        // The quiet spell starts again from this block.
        ++m_settleBlocks;
        m_timer.startDeadline(m_settleQuiet);
        return;
    case Wait::None:
        return;
    }
    startQueued();
}

void ExchangeQueue::onClosing() {
    // What the operator asked for goes out before the port does; no reply is awaited any more.
    std::deque<Queued> kept;
    while (!m_queue.empty()) {
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        if (!next.fromOperator) {
            kept.push_back(std::move(next));
            continue;
        }
        const bool written = write(next.exchange);
        if (next.exchange.done)
            next.exchange.done(written && next.exchange.timeout.count() <= 0
                                   ? ExchangeEnd::Sent
                                   : ExchangeEnd::Dropped);
    }
    m_queue.swap(kept);
}

void ExchangeQueue::onOpenChanged(bool open) {
    if (open) {
        // The device may still deliver the answer to a request of an earlier session.
        m_unsettled = true;
        return;
    }
    m_timer.cancelDeadline();
    switch (m_wait) {
    case Wait::Program:
        finishActive(ExchangeEnd::Dropped);
        break;
    case Wait::Operator:
        finishOperator(ExchangeEnd::Dropped);
        break;
    case Wait::Settle:
    case Wait::None:
        break;
    }
    m_wait = Wait::None;
    m_unsettled = false;
    // The program's exchanges queued for a port that closed are not carried over to the next
    // open (the operator's went out before the close).
    std::deque<Queued> dropped;
    dropped.swap(m_queue);
    for (Queued& queued : dropped) {
        if (queued.exchange.done)
            queued.exchange.done(ExchangeEnd::Dropped);
    }
}

void ExchangeQueue::startQueued() {
    // A completion may submit the next exchange; the loop below starts it, not a nested call.
    if (m_starting)
        return;
    m_starting = true;
    while (m_wait == Wait::None && !m_queue.empty()) {
        Exchange& head = m_queue.front().exchange;
        const bool awaitsReply = head.timeout.count() > 0;
        // A pause of the program's own (no request) is a quiet wait already.
        if (awaitsReply && m_unsettled && !head.request.empty()) {
            startSettle(std::min(head.timeout, kSettleLimit));
            break;
        }
        m_active = std::move(head);
        m_activeFromOperator = m_queue.front().fromOperator;
        m_queue.pop_front();
        m_wait = Wait::Program;
        if (!write(m_active)) {
            finishActive(ExchangeEnd::Dropped);
            continue;
        }
        if (!awaitsReply) {
            finishActive(ExchangeEnd::Sent);
            continue;
        }
        m_timer.startDeadline(m_active.timeout);
    }
    m_starting = false;
}

void ExchangeQueue::startSettle(std::chrono::milliseconds quiet) {
    m_settleQuiet = quiet;
    m_settleBlocks = 0;
    m_wait = Wait::Settle;
    m_timer.startDeadline(quiet);
}

bool ExchangeQueue::write(Exchange& exchange) {
    if (exchange.beforeSend)
        exchange.beforeSend();
    // A pause (no bytes, and a wait) puts nothing on the line, and nothing is said to be sent; an
    // empty send of the operator's is still a send.
    if (exchange.request.empty() && exchange.timeout.count() > 0)
        return m_link.isOpen();
    return m_link.send(exchange.request);
}

void ExchangeQueue::finishActive(ExchangeEnd end) {
    m_wait = Wait::None;
    Exchange finished = std::move(m_active);
    m_active = Exchange{};
    if (finished.done)
        finished.done(end);
}

void ExchangeQueue::finishOperator(ExchangeEnd end) {
    m_wait = Wait::None;
    Exchange finished = std::move(m_operator);
    m_operator = Exchange{};
    if (finished.done)
        finished.done(end);
}
