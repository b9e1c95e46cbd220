#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/protocol/float_plausibility.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

// How a byte order was judged before a register write.
struct OrderVerdict {
    enum class Outcome {
        Confirmed,    // the setpoints read plausibly in the order, and in no other
        Refused,      // they do not, or other orders fit as well: no write may go out
        NoAnswer,     // a read got no answer
        InvalidReply, // a read got a damaged or wrong reply, or an exception
        PortClosed,   // the port closed first (or was not open)
    };
    Outcome outcome = Outcome::PortClosed;
    std::optional<int> asked; // the order to confirm; nothing when the order is to be found
    int order = -1;           // Confirmed: the order
    OrderSet fitting = 0;     // Confirmed, Refused: the orders the setpoints read plausibly in
    std::string request;      // a failed read: "03H 0004H"
    std::string detail;       // a failed read: why
};

// One line that says why nothing may be written, or why the order is unknown, e.g. "the setpoints
// do not read as the supply's values in byte order 2 (CDAB); the supply appears to use 0 (DCBA)".
// Empty for a confirmed order.
std::string describeVerdict(const OrderVerdict& verdict);

// Confirms a float byte order before the first register write of a session in it. A write in
// another order than the supply's sets a value nobody chose (0.19 V in CDAB to a supply in DCBA
// is 47.59 V), and a read-back in the same wrong order hides it, so the setpoint registers are
// read first: the order is confirmed when all four hold plausible values in it (see
// float_plausibility.h) and in no other order. A confirmation holds for the slave and the order
// until the port closes or opens again; a refusal holds nothing, so the next write asks again.
class FloatOrderCheck : private LinkObserver {
public:
    FloatOrderCheck(SupplyLink& link, ExchangeQueue& queue);
    ~FloatOrderCheck();
    FloatOrderCheck(const FloatOrderCheck&) = delete;
    FloatOrderCheck& operator=(const FloatOrderCheck&) = delete;

    // Whether the order has been confirmed for the slave in this session.
    bool confirmed(std::uint8_t slave, int order) const;

    // Judges the order (or, with nothing, finds the one order that fits). done is called exactly
    // once on the queue's owner thread: at once for an order already confirmed, or when the port
    // is closed; otherwise after the reads (and, after a failed read, a quiet line).
    void check(std::uint8_t slave, std::optional<int> order, const QueryTiming& timing,
               std::function<void(const OrderVerdict&)> done);

private:
    void onOpenChanged(bool open) override;
    void remember(std::uint64_t session, std::uint8_t slave, int order);

    SupplyLink& m_link;
    ExchangeQueue& m_queue;
    std::uint64_t m_session = 0; // counts opens and closes
    std::set<std::pair<std::uint8_t, int>> m_confirmed;
    std::shared_ptr<FloatOrderCheck*> m_alive;

    friend class OrderCheckRun;
};
