#pragma once

#include "core/link/exchange_queue.h"
#include "core/protocol/supply_mode.h"
#include "core/protocol/supply_protocol.h"
#include "core/protocol/text_replies.h"

#include <chrono>
#include <functional>
#include <string>

// Asking the supply for one of its values in either command set, as exchanges on the link's
// queue. The monitor's poller and tavrin-cli's get commands are made of these.

enum class SupplyQuantity {
    VoltageOut, // measured volts
    CurrentOut, // measured amperes
    Power,      // watts: POWER? in text; volts times amperes over Modbus
    VoltageSet,
    CurrentSet,
    Ovp,
    Ocp,
    Mode,           // OFF/CV/CC: MOUT1? in text; coils 0001H (output) and 0000H (CC) over Modbus
    Identification, // text only
    Status,         // text only
};

// Whether the command set can answer it (identification and status are text only).
bool queryAvailable(SupplyProtocol protocol, SupplyQuantity quantity);

// The decimals a numeric quantity is shown with, as the supply itself shows it.
int quantityDecimals(SupplyQuantity quantity);

struct QueryTiming {
    // How long each request waits for its reply.
    std::chrono::milliseconds replyTimeout{300};
    // After a missed or broken reply, how long the line must stay quiet before the query ends.
    std::chrono::milliseconds settle{100};
};

enum class QueryOutcome {
    Value,        // the answer is in the result
    NoAnswer,     // nothing came within the reply timeout
    InvalidReply, // something came that is not the answer: damaged, from another slave, a Modbus
                  // exception, or a value the supply cannot have
    PortClosed,   // the port closed first (or was not open)
    Unavailable,  // the command set has no such query
};

struct QueryResult {
    QueryOutcome outcome = QueryOutcome::NoAnswer;
    double number = 0.0; // volts, amperes or watts
    SupplyMode mode = SupplyMode::Off;
    SupplyStatus status{};
    std::string text;    // the identification
    std::string request; // the request that failed: "VOUT1?", "03H 0000H", "01H 0001H"
    std::string detail;  // why: "no answer within 300 ms", "CRC error", ...
};

// A number is believed only from 0 up to below this bound (62 V, 11 A, their product for watts).
double readingBound(SupplyQuantity quantity);

// Runs the query; done is called exactly once, on the queue's owner thread (at once when the
// port is closed or the query unavailable). A reply must be complete and intact, and a number
// within readingBound, or the query fails. After a failure nothing else is sent until the line has
// been quiet for timing.settle (however many rounds that takes, at most five): a reply that comes
// late is swallowed instead of passing for the answer to the next request.
void runQuery(ExchangeQueue& queue, const ProtocolChoice& protocol, SupplyQuantity quantity,
              const QueryTiming& timing, std::function<void(const QueryResult&)> done);
