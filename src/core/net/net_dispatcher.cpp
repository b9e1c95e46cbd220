/*
 * Runs one job at a time against the supply front: a client's request from the inbox, or the
 * watchdog's output switch-off. Each job ends in a callback that clears its busy flag and then
 * calls m_finished, which lets the owner call startNext again. Writes that pass through startNext
 * arm the watchdog that checkWatchdog later tests.
 */
#include "core/net/net_dispatcher.h"

#include "core/text/number_text.h"

#include <memory>

NetDispatcher::NetDispatcher(RequestInbox& inbox, SupplyFront& front, Log log)
    : m_inbox(inbox), m_front(front), m_log(std::move(log)) {}

bool NetDispatcher::startNext() {
    if (m_busy || m_watchdogBusy)
        return false;
    while (std::optional<NetRequest> request = m_inbox.pop()) {
        // A write is carried out even when its client has left (`echo "VOLT 5" | nc` means
        // it); a question nobody waits for is not asked.
        if (!request->writes() && request->clientGone && request->clientGone->load())
            continue;
        if (request->fromWriter || request->writes()) {
            // A question from an earlier writer moves the deadline but does not arm the watchdog;
            // only a write does.
            m_lastWriterHeard = Clock::now();
            m_armed = m_armed || request->writes();
        }
        // Set before serve, so that an answer given inside the call still leaves the flag cleared.
        m_busy = true;
        NetAnswerSink* sink = request->sink;
        const std::uint64_t client = request->client;
        m_front.serve(*request, [this, sink, client](NetAnswer answer) {
            m_busy = false;
            ++m_served;
            if (sink != nullptr)
                sink->answer(client, std::move(answer));
            if (m_finished)
                m_finished();
        });
        return true;
    }
    return false;
}

std::optional<NetDispatcher::Clock::time_point> NetDispatcher::watchdogDue() const {
    if (m_watchdog.count() <= 0 || !m_armed)
        return std::nullopt;
    return m_lastWriterHeard + m_watchdog;
}

bool NetDispatcher::checkWatchdog(Clock::time_point now) {
    const auto due = watchdogDue();
    if (!due || now < *due || m_busy || m_watchdogBusy)
        return false;
    // Disarmed before the switch-off starts, so one silence triggers it once; the next write arms
    // it again.
    m_armed = false;
    m_watchdogBusy = true;
    const double seconds = std::chrono::duration<double>(m_watchdog).count();
    m_log("watchdog: no writing client heard for " + fixedText(seconds, 1) +
          " s; switching the output off");
    m_front.switchOutputOff([this](bool done) {
        m_watchdogBusy = false;
        m_log(done ? "watchdog: output switched off"
                   : "watchdog: the output could not be switched off");
        if (m_finished)
            m_finished();
    });
    return true;
}
