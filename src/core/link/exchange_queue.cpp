#include "core/link/exchange_queue.h"

#include <utility>

ExchangeQueue::ExchangeQueue(SupplyLink& link, DeadlineTimer& timer)
    : m_link(link), m_timer(timer) {
    m_link.addObserver(this);
}

ExchangeQueue::~ExchangeQueue() {
    m_link.removeObserver(this);
}

bool ExchangeQueue::submit(Exchange exchange) {
    if (!m_link.isOpen())
        return false;
    m_queue.push_back(std::move(exchange));
    startQueued();
    return true;
}

bool ExchangeQueue::send(std::span<const std::uint8_t> bytes) {
    Exchange exchange;
    exchange.request.assign(bytes.begin(), bytes.end());
    return submit(std::move(exchange));
}

void ExchangeQueue::onDeadline() {
    if (m_waiting)
        finishActive(ExchangeEnd::TimedOut);
    startQueued();
}

void ExchangeQueue::onReceived(std::span<const std::uint8_t> block) {
    if (!m_waiting || !m_active.replyComplete || !m_active.replyComplete(block))
        return;
    m_timer.cancelDeadline();
    finishActive(ExchangeEnd::Complete);
    startQueued();
}

void ExchangeQueue::onOpenChanged(bool open) {
    if (open)
        return;
    if (m_waiting) {
        m_timer.cancelDeadline();
        finishActive(ExchangeEnd::Dropped);
    }
    // Exchanges queued for a port that closed are not carried over to the next open.
    std::deque<Exchange> dropped;
    dropped.swap(m_queue);
    for (Exchange& exchange : dropped) {
        if (exchange.done)
            exchange.done(ExchangeEnd::Dropped);
    }
}

void ExchangeQueue::startQueued() {
    // A completion may submit the next exchange; the loop below starts it, not a nested call.
    if (m_starting)
        return;
    m_starting = true;
    while (!m_waiting && !m_queue.empty()) {
        m_active = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_active.beforeSend)
            m_active.beforeSend();
        if (!m_link.send(m_active.request)) {
            finishActive(ExchangeEnd::Dropped);
            continue;
        }
        if (m_active.timeout.count() <= 0) {
            finishActive(ExchangeEnd::Sent);
            continue;
        }
        m_waiting = true;
        m_timer.startDeadline(m_active.timeout);
    }
    m_starting = false;
}

void ExchangeQueue::finishActive(ExchangeEnd end) {
    m_waiting = false;
    Exchange finished = std::move(m_active);
    m_active = Exchange{};
    if (finished.done)
        finished.done(end);
}
