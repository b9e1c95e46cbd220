#pragma once

#include "core/net/modbus_tcp_plan.h"
#include "core/net/scpi_parser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What crosses between a network thread and the link's owner thread: a request checked and
// planned by the network side, and its answer. Both are plain values; a request names its
// client by a number that is never used again, so an answer whose client has gone finds nobody.

struct NetAnswer {
    std::vector<std::uint8_t> pdu;   // Modbus: the reply's PDU
    std::optional<std::string> line; // SCPI: the reply line, without its LF (none: no reply)
    ScpiError error = kScpiNoError;  // SCPI: an error for the client's queue
    std::string detail;              // with it
};

class NetAnswerSink {
public:
    // Called on the link's owner thread; hands the answer back to the network thread.
    virtual void answer(std::uint64_t client, NetAnswer answer) = 0;

protected:
    ~NetAnswerSink() = default;
};

struct NetRequest {
    enum class Front { Modbus, Scpi };
    Front front = Front::Modbus;
    std::uint64_t client = 0;
    ModbusPlan modbus;
    ScpiCommand scpi;
    NetAnswerSink* sink = nullptr;
    // The client has sent a write before: hearing from it keeps the watchdog quiet.
    bool fromWriter = false;
    // Set by the network thread when the client's connection closes.
    std::shared_ptr<const std::atomic<bool>> clientGone;

    bool writes() const { return front == Front::Modbus ? modbus.writes() : scpi.writes(); }
};
