#pragma once

#include "core/net/request_inbox.h"
#include "core/net/supply_front.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The link's owner thread's side of the network fronts: takes the clients' requests from the
// inbox one at a time, has the front carry each out, and sends each answer back to the client
// that asked. It also keeps the watchdog: once a client has written, if no client that wrote
// has been heard for the watchdog's time, the output is switched off.
class NetDispatcher {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;

    NetDispatcher(RequestInbox& inbox, SupplyFront& front, Log log);

    // Starts the next request when none is in progress; true when one started.
    bool startNext();
    bool busy() const { return m_busy; }
    // Something to do now: a request waits and none is in progress.
    bool ready() const { return !m_busy && !m_inbox.empty(); }
    std::uint64_t served() const { return m_served; }

    // Zero: no watchdog.
    void setWatchdog(std::chrono::milliseconds quiet) { m_watchdog = quiet; }
    // When the watchdog comes due, if it is armed.
    std::optional<Clock::time_point> watchdogDue() const;
    // Switches the output off when the watchdog is due at `now`; true when it did.
    bool checkWatchdog(Clock::time_point now);
    bool watchdogBusy() const { return m_watchdogBusy; }

    // Called on the owner thread whenever a request or the watchdog's write ends, so an owner
    // that waits on events rather than looping knows to start the next one.
    void setFinished(std::function<void()> finished) { m_finished = std::move(finished); }

private:
    RequestInbox& m_inbox;
    SupplyFront& m_front;
    Log m_log;
    std::function<void()> m_finished;
    bool m_busy = false;
    std::uint64_t m_served = 0;
    std::chrono::milliseconds m_watchdog{0};
    bool m_armed = false;
    bool m_watchdogBusy = false;
    Clock::time_point m_lastWriterHeard{};
};
