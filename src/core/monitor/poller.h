#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_query.h"
#include "core/monitor/monitor_clock.h"
#include "core/monitor/reading.h"
#include "core/protocol/supply_protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct PollSettings {
    ProtocolChoice protocol;
    QueryTiming timing;
    // Polls in a row without a reading after which the poller stops.
    int missLimit = 5;
};

// A poll that gave no reading: the query that failed and why (NoAnswer, InvalidReply or
// PortClosed).
struct PollMiss {
    QueryOutcome outcome = QueryOutcome::NoAnswer;
    std::string request; // "VOUT1?", "03H 0000H", "01H 0001H"
    std::string detail;  // "no answer within 300 ms", "CRC error", ...
};

// "VOUT1?: no answer within 300 ms"
std::string describeMiss(const PollMiss& miss);

// What the poller reports, on the link's owner thread.
class PollListener {
public:
    virtual void onReading(const Reading& reading) = 0;
    // A poll gave no reading; `inARow` counts this one.
    virtual void onMiss(const PollMiss& miss, int inARow) {
        (void)miss;
        (void)inARow;
    }
    // The poller gave up (missLimit polls in a row without a reading, or the port closed); it
    // polls no more until restart().
    virtual void onStopped(const PollMiss& last) { (void)last; }

protected:
    ~PollListener() = default;
};

// Reads the supply's output once per poll() as a chain of queries (runQuery) on the link's queue,
// so its requests never interleave with anything else sent on the link:
//   text:   VOUT1?, IOUT1?, POWER?, MOUT1?
//   Modbus: 03H of 0000H (volts) and 0002H (amperes), 01H of coil 0001H (output on) and, while
//           it is on, of coil 0000H (CC); the power is volts times amperes.
// Every reply must be complete and a value the supply can have (0 <= V < 62, 0 <= I < 11, no more
// decimals than it keeps; see float_plausibility.h for Modbus), or the
// poll is a miss: counted, reported, and never turned into a reading. A miss ends the poll, after
// the line has settled so that a late reply cannot be taken for the answer to a later request.
// Timing polls is the owner's (a timer in the program, a loop in tavrin-cli); a poll() while the
// last one runs is refused. The reading is stamped with the moment its poll began.
class Poller {
public:
    Poller(ExchangeQueue& queue, const PollSettings& settings, const MonitorClock& clock,
           PollListener& listener);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Starts one poll. False, with nothing sent, while a poll (or its settling) runs or after the
    // poller stopped; also when the port is closed, which is reported at once as a PortClosed miss
    // and stops the poller.
    bool poll();
    bool busy() const { return m_busy; }
    bool stopped() const { return m_stopped; }
    const PollSettings& settings() const { return m_settings; }
    // Why the poller stopped: "VOUT1?: no answer within 300 ms (5 polls in a row)".
    const std::string& stopReason() const { return m_stopReason; }
    // Polls again after a stop, with the count of misses in a row back at zero.
    void restart();

    int missesInARow() const { return m_missesInARow; }
    std::uint64_t readings() const { return m_readings; }
    // Polls missed for want of an answer, and for a reply that was not the answer.
    std::uint64_t noAnswers() const { return m_noAnswers; }
    std::uint64_t invalidReplies() const { return m_invalidReplies; }

private:
    void runStep();
    void onResult(const QueryResult& result);
    void miss(const QueryResult& result);

    ExchangeQueue& m_queue;
    PollSettings m_settings;
    const MonitorClock& m_clock;
    PollListener& m_listener;
    // Exchanges still queued when the poller goes reach it through this and find it gone.
    std::shared_ptr<Poller*> m_self;

    bool m_busy = false;
    bool m_stopped = false;
    std::string m_stopReason;
    std::size_t m_step = 0;
    Reading m_reading;
    int m_missesInARow = 0;
    std::uint64_t m_readings = 0;
    std::uint64_t m_noAnswers = 0;
    std::uint64_t m_invalidReplies = 0;
};
