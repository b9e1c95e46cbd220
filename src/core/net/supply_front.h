#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_query.h"
#include "core/net/net_request.h"
#include "core/protocol/modbus_reply.h"
#include "core/protocol/supply_protocol.h"

#include <functional>
#include <string>

// Carries out the network clients' requests on the supply, on the link's owner thread, as
// exchanges on the link's queue. Requests arrive checked (map, permission, envelope); this only
// speaks to the line in its command set and shapes the answer:
// - over Modbus RTU the request goes out as a frame to the configured slave and the reply's PDU
//   comes back, its floats turned from the supply's byte order into the TCP clients';
// - over the text command set the same map is served from queries (VOUT1? for 0000H, ...) and
//   set commands (VSET1:... for a write to 0004H).
// A supply that does not answer gives exception 0BH (SCPI: -240 with the reason).
struct FrontSettings {
    ProtocolChoice protocol; // the line
    int tcpOrder = 1;        // the TCP clients' float order
    QueryTiming timing;
    // What *IDN? answers when the line cannot be asked (Modbus has no identification).
    std::string identity;
};

class SupplyFront {
public:
    using Done = std::function<void(NetAnswer)>;

    SupplyFront(ExchangeQueue& queue, FrontSettings settings);

    // done is called exactly once, on the owner thread (at once when the port is closed).
    void serve(const NetRequest& request, Done done);
    // The watchdog's write: output off in the line's command set; done(true) when it went out
    // (and, over Modbus, the supply confirmed it).
    void switchOutputOff(std::function<void(bool)> done);

    const FrontSettings& settings() const { return m_settings; }

private:
    void modbusOverModbus(const ModbusPlan& plan, Done done);
    void modbusOverText(const ModbusPlan& plan, Done done);
    void scpi(const ScpiCommand& command, Done done);
    // Queries one value after the other; done with them all, or with the first failure.
    void queryEach(std::vector<SupplyQuantity> quantities,
                   std::function<void(const std::vector<double>*, const QueryResult&)> done);
    // Text set commands, in order; done(true) once the last went out.
    void sendTexts(std::vector<std::u16string> commands, std::function<void(bool)> done);
    // One RTU request; the reply's check (Valid or Exception) or, after the line settled, the
    // exception that stands for its failure.
    void rtuExchange(
        const std::vector<std::uint8_t>& pdu,
        std::function<void(const ModbusReplyCheck*, std::uint8_t failure, const std::string& why)>
            done);

    ExchangeQueue& m_queue;
    FrontSettings m_settings;
};
