#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "panels/command_log.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

// The one way the operator's own traffic goes out, whichever of its three senders it comes from
// (the command buttons, the send box, the Modbus panel): what is to be logged is entered in the
// command log, then the bytes go to the exchange queue, which writes them at once
// (operatorExchange says which of them wait for an answer).
class OperatorChannel {
public:
    OperatorChannel(SupplyLink& link, ExchangeQueue& exchanges);
    OperatorChannel(const OperatorChannel&) = delete;
    OperatorChannel& operator=(const OperatorChannel&) = delete;

    // A text command, its line feed included: logged, then written in the ANSI code page. False,
    // with nothing logged or written, when the port is closed.
    bool sendCommand(std::u16string_view command);
    // A Modbus request: logged in hex also with the port closed, then written. False when the
    // port is closed, and so nothing is written.
    bool sendFrame(Exchange exchange);
    // Bytes the operator typed into the send box: written as they are, never logged. False when
    // the port is closed.
    bool sendBytes(std::span<const std::uint8_t> bytes);

    // Entries of the log alone; the senders above make them.
    void logCommand(std::u16string_view command);
    void logFrame(std::span<const std::uint8_t> frame);

    // The log's view (the terminal page) shows it, picks its form and clears it; it is told after
    // each entry, so that it can show the entry at once.
    CommandLog& log() { return m_log; }
    void setLogChanged(std::function<void()> changed) { m_logChanged = std::move(changed); }

private:
    void logged();

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;
    CommandLog m_log;
    std::function<void()> m_logChanged;
};
