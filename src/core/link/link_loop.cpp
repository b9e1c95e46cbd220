/*
 * Stands in for an event loop: one thread sleeps on a condition variable until it is woken or a
 * time comes, then pumps the link or tells the queue that its deadline has passed. Only m_wakeup
 * is shared between threads, under m_mutex. The deadline has no lock, so it must be started and
 * cancelled on the thread that runs the loop.
 */
#include "core/link/link_loop.h"

SupplyLink::Wake LinkLoop::wake() {
    return [this] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wakeup = true;
        }
        m_woken.notify_all();
    };
}

void LinkLoop::attach(SupplyLink& link, ExchangeQueue* queue) {
    m_link = &link;
    m_queue = queue;
}

bool LinkLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (m_deadline && *m_deadline <= now) {
            // Cleared before the call, because onDeadline may start the next deadline, which a
            // later reset would wipe out.
            m_deadline.reset();
            if (m_queue != nullptr)
                m_queue->onDeadline();
            continue;
        }
        if (now >= end)
            return false;
        Clock::time_point until = end;
        if (m_deadline && *m_deadline < until)
            until = *m_deadline;
        bool pump = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The flag keeps a wake that came before the wait began, and sends a spurious wakeup
            // back to sleep.
            m_woken.wait_until(lock, until, [&] { return m_wakeup; });
            pump = m_wakeup;
            m_wakeup = false;
        }
        // Pumped with the mutex released and the flag already cleared, so a wake during the pump
        // is not blocked and leads to another round.
        if (pump && m_link != nullptr)
            m_link->pump();
    }
    return true;
}

void LinkLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

void LinkLoop::startDeadline(std::chrono::milliseconds after) {
    m_deadline = Clock::now() + after;
}

void LinkLoop::cancelDeadline() {
    m_deadline.reset();
}
