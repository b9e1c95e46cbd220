/*
 * Decides whether a supply's setpoint registers read sensibly in a single float byte order, and
 * words the result as a line of text. A check with no stored answer runs as an OrderCheckRun,
 * which queues one Modbus read at a time, gathers four byte groups and has fittingOrders judge
 * them together. A sole fitting order that does not contradict the one asked for is stored per
 * slave; other results reach the caller as a refusal or a failed read. Opening or closing the port
 * empties the store and moves the session number on, so a run begun earlier cannot add to it.
 */
#include "core/link/float_order_check.h"

#include "core/link/supply_exchanges.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/modbus_reply.h"

#include <array>
#include <cstdio>
#include <memory>

namespace {

// "0 (DCBA)", "0 (DCBA) or 1 (ABCD)", "0 (DCBA), 1 (ABCD) and 3 (BADC)"
std::string orderList(OrderSet set, const char* last) {
    std::string text;
    // The fitting orders are counted first, so the second pass knows which name comes last. With
    // 0, 1 and 3 fitting, left is 2 when 1 is added, which gives a comma, and 1 when 3 is added,
    // which gives `last`.
    int left = 0;
    for (int order = kOrderDCBA; order <= kOrderBADC; ++order)
        left += orderFits(set, order) ? 1 : 0;
    for (int order = kOrderDCBA; order <= kOrderBADC; ++order) {
        if (!orderFits(set, order))
            continue;
        if (!text.empty())
            text += left == 1 ? last : ", ";
        text += orderName(order);
        --left;
    }
    return text;
}

} // namespace

std::string describeVerdict(const OrderVerdict& verdict) {
    using Outcome = OrderVerdict::Outcome;
    switch (verdict.outcome) {
    case Outcome::Confirmed:
        return {};
    case Outcome::NoAnswer:
    case Outcome::InvalidReply:
    case Outcome::PortClosed:
        return "the byte order cannot be confirmed: " + verdict.detail +
               (verdict.request.empty() ? "" : " (" + verdict.request + ")");
    case Outcome::Refused:
        break;
    }
    const OrderSet fitting = verdict.fitting;
    // A refused order that does fit means that at least one other order fits as well.
    if (verdict.asked && orderFits(fitting, *verdict.asked))
        return "the byte order cannot be confirmed: the setpoints read as the supply's values in " +
               orderList(fitting, " and ") + " alike";
    if (fitting == 0)
        return verdict.asked ? "the setpoints do not read as the supply's values in byte order " +
                                   orderName(*verdict.asked) + ", nor in any other"
                             : "the setpoints do not read as the supply's values in any byte order";
    if (!verdict.asked)
        return "the byte order cannot be told: the setpoints read as the supply's values in " +
               orderList(fitting, " and ") + " alike";
    // What remains is an order that was asked for and does not fit while others do, such as 2
    // asked for and only 0 fitting.
    return "the setpoints do not read as the supply's values in byte order " +
           orderName(*verdict.asked) + "; the supply appears to use " + orderList(fitting, " or ");
}

// One check from its first read to done: the four setpoint pairs one after the other, then the
// verdict. It keeps itself alive through the exchanges it has on the queue.
class OrderCheckRun : public std::enable_shared_from_this<OrderCheckRun> {
public:
    OrderCheckRun(FloatOrderCheck& check, std::uint8_t slave, std::optional<int> order,
                  const QueryTiming& timing, std::function<void(const OrderVerdict&)> done)
        : m_alive(check.m_alive), m_queue(check.m_queue), m_session(check.m_session),
          m_slave(slave), m_timing(timing), m_done(std::move(done)) {
        m_verdict.asked = order;
    }

    void readNext() {
        const ModbusFrame frame =
            buildReadHolding(m_slave, setpointFacts(kAllSetpoints[m_next]).registerPair);
        // Stored before the submit, so the verdict can name the request whichever way the read
        // fails.
        m_verdict.request = requestName(frame);
        auto self = shared_from_this();
        const bool submitted = m_queue.submit(modbusExchange(
            frame, m_timing.replyTimeout, [self](const ModbusAnswer& a) { self->onRead(a); }));
        if (!submitted)
            fail(OrderVerdict::Outcome::PortClosed, "the port is not open", false);
    }

private:
    using Outcome = OrderVerdict::Outcome;

    // Takes the end of one read and either stores its four bytes and goes on, repeats the read, or
    // ends the run. m_next moves only after a valid reply, so a repeated read asks for the same
    // pair.
    void onRead(const ModbusAnswer& answer) {
        switch (answer.end) {
        case ModbusAnswer::End::Dropped:
            return fail(Outcome::PortClosed, "the port closed", false);
        case ModbusAnswer::End::NoAnswer:
            return fail(Outcome::NoAnswer,
                        "no answer within " + std::to_string(m_timing.replyTimeout.count()) + " ms",
                        true);
        case ModbusAnswer::End::Partial:
            return fail(Outcome::InvalidReply,
                        "incomplete reply (" + std::to_string(answer.bytes.size()) + " bytes)",
                        true);
        case ModbusAnswer::End::Interrupted:
            // The operator asked for an answer of its own meanwhile: the same pair again.
            return readNext();
        case ModbusAnswer::End::Replied:
            break;
        }
        const ModbusReplyCheck& check = answer.check;
        if (check.state == ModbusReplyState::Exception) {
            return fail(Outcome::InvalidReply, describeModbusException(check.exceptionCode), true);
        }
        // The length is checked even for a valid reply, because the copy below takes exactly four
        // bytes. A valid reply of another length may carry no problem text, hence the fallback.
        if (check.state != ModbusReplyState::Valid || check.data.size() != 4)
            return fail(Outcome::InvalidReply,
                        check.problem.empty() ? "unexpected reply" : check.problem, true);
        for (std::size_t i = 0; i < 4; ++i)
            m_pairs[m_next][i] = check.data[i];
        if (++m_next < m_pairs.size())
            return readNext();

        // The request is named only for a failed read, and by now all four have succeeded.
        m_verdict.request.clear();
        m_verdict.fitting = fittingOrders(m_pairs);
        const std::optional<int> only = onlyOrder(m_verdict.fitting);
        // With no order asked for, a sole fitting order is enough. With 2 asked for and only 0
        // fitting, the outcome is Refused, and fitting still tells the caller about 0.
        const bool confirmed = only && (!m_verdict.asked || *m_verdict.asked == *only);
        m_verdict.outcome = confirmed ? Outcome::Confirmed : Outcome::Refused;
        if (confirmed) {
            m_verdict.order = *only;
            // The run can outlast the FloatOrderCheck that started it: the lock fails once the
            // shared pointer is gone, and the pointer inside is null once the destructor has
            // begun. The caller gets the verdict either way.
            if (const auto alive = m_alive.lock(); alive && *alive)
                (*alive)->remember(m_session, m_slave, *only);
        }
        finish();
    }

    // Ends the run on a failed read. With settleAfter the caller hears of it only after the line
    // has settled; when the port is closed there is no reply to wait out, so it hears at once.
    void fail(Outcome outcome, std::string detail, bool settleAfter) {
        m_verdict.outcome = outcome;
        m_verdict.detail = std::move(detail);
        if (!settleAfter)
            return finish();
        // A late reply must not pass for the answer to whatever is asked next.
        auto self = shared_from_this();
        settleLine(m_queue, m_timing.settle, [self] { self->finish(); });
    }

    void finish() {
        if (!m_done)
            return;
        // The callback is moved out and the member cleared before the call, so a second finish()
        // does nothing, even one reached from inside done.
        auto done = std::move(m_done);
        m_done = nullptr;
        done(m_verdict);
    }

    std::weak_ptr<FloatOrderCheck*> m_alive;
    // Held by reference, so the queue must outlive the run.
    ExchangeQueue& m_queue;
    std::uint64_t m_session;
    std::uint8_t m_slave;
    QueryTiming m_timing;
    std::function<void(const OrderVerdict&)> m_done;
    OrderVerdict m_verdict;
    std::array<FloatBytes, 4> m_pairs{};
    // Index of the pair being read, both in kAllSetpoints and in m_pairs.
    std::size_t m_next = 0;
};

FloatOrderCheck::FloatOrderCheck(SupplyLink& link, ExchangeQueue& queue)
    : m_link(link), m_queue(queue), m_alive(std::make_shared<FloatOrderCheck*>(this)) {
    m_link.addObserver(this);
}

FloatOrderCheck::~FloatOrderCheck() {
    *m_alive = nullptr;
    m_link.removeObserver(this);
}

bool FloatOrderCheck::confirmed(std::uint8_t slave, int order) const {
    return m_confirmed.count({slave, order}) != 0;
}

void FloatOrderCheck::check(std::uint8_t slave, std::optional<int> order, const QueryTiming& timing,
                            std::function<void(const OrderVerdict&)> done) {
    if (order && confirmed(slave, *order)) {
        OrderVerdict verdict;
        verdict.outcome = OrderVerdict::Outcome::Confirmed;
        verdict.asked = order;
        verdict.order = *order;
        // The set has one bit for each order, so order 2 gives 4, the same form a full check
        // leaves here.
        verdict.fitting = OrderSet{1} << *order;
        done(verdict);
        return;
    }
    if (!order) {
        // A session's confirmed order is its found order.
        for (const auto& [confirmedSlave, confirmedOrder] : m_confirmed) {
            // The nested call finds this order confirmed and answers from the branch above without
            // any read. Returning at once also means the loop does not go on over a set that done
            // may have changed.
            if (confirmedSlave == slave)
                return check(slave, confirmedOrder, timing, std::move(done));
        }
    }
    std::make_shared<OrderCheckRun>(*this, slave, order, timing, std::move(done))->readNext();
}

void FloatOrderCheck::onOpenChanged(bool) {
    ++m_session;
    m_confirmed.clear();
}

void FloatOrderCheck::remember(std::uint64_t session, std::uint8_t slave, int order) {
    // A run carries the session number it started with. If that was 3 and the port has since
    // closed, m_session is 4 and the result is dropped, as another supply may be connected by
    // then.
    if (session == m_session)
        m_confirmed.insert({slave, order});
}
