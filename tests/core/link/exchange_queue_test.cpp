// The link's request queue with a timer the test fires by hand: the real link writes to a real
// pseudo-terminal, whose far side shows what reached the wire; replies are handed to the queue as
// the link would hand them on. No deadline fires unless the test says so, so a request that is on
// the wire before the test fires one went out before any wait could have ended.
#include "core/link/exchange_queue.h"
#include "core/link/operator_exchange.h"
#include "core/link/supply_exchanges.h"
#include "core/protocol/modbus_frame.h"
#include "support/pty.h"
#include "support/test_vectors.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class FakeTimer : public DeadlineTimer {
public:
    void startDeadline(std::chrono::milliseconds after) override {
        armed = after;
        ++starts;
    }
    void cancelDeadline() override { armed.reset(); }
    std::optional<std::chrono::milliseconds> armed;
    int starts = 0;
};

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Every onSent the link reports, as one string each.
class SentLog : public LinkObserver {
public:
    void onSent(std::span<const std::uint8_t> bytes) override {
        sends.emplace_back(bytes.begin(), bytes.end());
    }
    std::vector<std::string> sends;
};

// A query of the program's own (a poll) that records how it ended and what it took.
struct ProgramQuery {
    std::optional<TextAnswer> answer;
    Exchange exchange(std::u16string_view word = u"VOUT1?") {
        return textQueryExchange(word, TextReplyShape::Volts, 300ms,
                                 [this](const TextAnswer& a) { answer = a; });
    }
};

class ExchangeQueueTest : public testing::Test {
public: // the table rows below act on the fixture
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        link.addObserver(&sent);
        ASSERT_TRUE(link.open(pty.path(), 9600));
    }

    void fire() {
        ASSERT_TRUE(timer.armed.has_value());
        timer.armed.reset();
        queue.onDeadline();
    }
    void deliver(std::string_view text) { queue.onReceived(bytesOf(text)); }
    bool submitOperator(std::string_view text) {
        return queue.submitOperator(operatorExchange(bytesOf(text)));
    }
    // The line after an open is quiet: the settle before the first poll passes.
    void settleAfterOpen() {
        ProgramQuery first;
        ASSERT_TRUE(queue.submit(first.exchange()));
        fire();
        ASSERT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
        deliver("12.00");
        ASSERT_TRUE(first.answer && first.answer->end == TextAnswer::End::Shaped);
        ASSERT_FALSE(queue.waiting());
    }
    // What the port has written that the far side has not read yet.
    std::string wire() { return pty.readUntilQuiet(30ms, 1000ms); }

    Pty pty;
    SupplyLink link;
    FakeTimer timer;
    ExchangeQueue queue{link, timer};
    SentLog sent;
};

// A click goes to the wire at once, whatever waits: the operator's own query, a poll, or the
// quiet line after an open.
TEST_F(ExchangeQueueTest, AnOperatorsCommandIsWrittenAtOnceWhateverWaits) {
    struct Row {
        const char* name;
        std::function<void(ExchangeQueueTest&, ProgramQuery&)> before;
    };
    const Row rows[] = {
        {"operator's *IDN?",
         [](ExchangeQueueTest& t, ProgramQuery&) { ASSERT_TRUE(t.submitOperator("*IDN?\n")); }},
        {"operator's MOUT?",
         [](ExchangeQueueTest& t, ProgramQuery&) { ASSERT_TRUE(t.submitOperator("MOUT?\n")); }},
        {"operator's Modbus read",
         [](ExchangeQueueTest& t, ProgramQuery&) {
             const ModbusFrame read = buildReadHolding(1, 0x0000);
             ASSERT_TRUE(t.queue.submitOperator(
                 operatorExchange({read.data(), static_cast<std::size_t>(read.length)})));
         }},
        {"a poll",
         [](ExchangeQueueTest& t, ProgramQuery& poll) {
             ASSERT_TRUE(t.queue.submit(poll.exchange()));
             t.fire(); // the settle after the open
         }},
        {"the settle after an open",
         [](ExchangeQueueTest& t, ProgramQuery& poll) {
             ASSERT_TRUE(t.queue.submit(poll.exchange()));
         }},
    };
    std::deque<ProgramQuery> polls;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(link.close());
        ASSERT_TRUE(link.open(pty.path(), 9600));
        row.before(*this, polls.emplace_back());
        ASSERT_TRUE(queue.waiting());
        const std::string before = wire();
        ASSERT_TRUE(submitOperator("OUT0\n"));
        // No deadline has fired since the click.
        EXPECT_EQ(pty.read(5, 1000ms), "OUT0\n") << "before it: " << before;
        EXPECT_TRUE(queue.waiting());
    }
}

// A poll never takes the operator's answer for its own: the poll that waits when the operator
// asks is cut short, and asks again only once the operator's answer is in and the line is quiet.
TEST_F(ExchangeQueueTest, APollNeverTakesTheOperatorsAnswer) {
    settleAfterOpen();
    ProgramQuery poll;
    ASSERT_TRUE(queue.submit(poll.exchange()));
    ASSERT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
    ASSERT_TRUE(submitOperator("VSET1?\n"));
    ASSERT_EQ(pty.read(7, 1000ms), "VSET1?\n");
    ASSERT_TRUE(poll.answer.has_value());
    EXPECT_EQ(poll.answer->end, TextAnswer::End::Interrupted);
    EXPECT_TRUE(poll.answer->bytes.empty());

    // The next poll waits for the operator's answer (here the supply never answered the poll,
    // and "05.00" is the set voltage) and for a quiet line after it.
    ProgramQuery next;
    ASSERT_TRUE(queue.submit(next.exchange()));
    deliver("05.00");
    EXPECT_EQ(wire(), "");
    EXPECT_FALSE(next.answer.has_value());
    // The answer that might still come after the one that looked complete.
    ASSERT_TRUE(timer.armed.has_value());
    deliver("05.");
    deliver("00");
    EXPECT_EQ(wire(), "");
    fire(); // quiet since the last block
    EXPECT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
    deliver("12.00");
    ASSERT_TRUE(next.answer.has_value());
    EXPECT_EQ(next.answer->end, TextAnswer::End::Shaped);
    EXPECT_EQ(next.answer->bytes, "12.00");
}

// Nothing of the program's own lands between the operator's question and its answer; once the
// answer is complete by its shape (and nothing else was on its way) the poll goes at once.
TEST_F(ExchangeQueueTest, APollWaitsForTheOperatorsAnswer) {
    settleAfterOpen();
    ASSERT_TRUE(submitOperator("*IDN?\n"));
    ASSERT_EQ(pty.read(6, 1000ms), "*IDN?\n");
    ProgramQuery poll;
    ASSERT_TRUE(queue.submit(poll.exchange()));
    deliver("TAVRIN PSU");
    EXPECT_EQ(wire(), "");
    deliver("-SIM\n");
    EXPECT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
    deliver("12.00");
    ASSERT_TRUE(poll.answer.has_value());
    EXPECT_EQ(poll.answer->bytes, "12.00");
}

// The operator's answer that never came may still come: the next poll waits for a quiet line.
TEST_F(ExchangeQueueTest, AnUnansweredOperatorQueryLeavesTheLineToSettle) {
    settleAfterOpen();
    ASSERT_TRUE(submitOperator("OUT?\n")); // no known shape: waits its whole time
    ProgramQuery poll;
    ASSERT_TRUE(queue.submit(poll.exchange()));
    fire(); // the operator's wait ends
    EXPECT_EQ(wire(), "OUT?\n");
    deliver("1");
    EXPECT_EQ(wire(), "");
    fire();
    EXPECT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
}

// After an open, the first request that takes a reply is written only once the line has been
// quiet for as long as that reply may take (at most kSettleLimit); each block that comes meanwhile
// (the late answer to a request of an earlier session) is swallowed, never taken, and starts the
// quiet spell again. A line that never falls quiet pushes it back kSettleBlocks times at most.
TEST_F(ExchangeQueueTest, TheFirstRequestAfterAnOpenWaitsForAQuietLine) {
    struct Row {
        const char* name;
        std::chrono::milliseconds timeout;
        int blocks;
        int restarts;
    };
    const int limit = ExchangeQueue::kSettleBlocks;
    for (const Row& row :
         {Row{"quiet at once", 300ms, 0, 0}, Row{"one late reply", 300ms, 1, 1},
          Row{"a long timeout", 60s, 2, 2}, Row{"never quiet", 300ms, limit + 5, limit}}) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(link.close());
        ASSERT_TRUE(link.open(pty.path(), 9600));
        // A command awaits nothing and is not held.
        ASSERT_TRUE(queue.submit(textCommandExchange(u"OUT1")));
        EXPECT_EQ(pty.read(5, 1000ms), "OUT1\n");
        std::optional<TextAnswer> answer;
        ASSERT_TRUE(queue.submit(textQueryExchange(u"VOUT1?", TextReplyShape::Volts, row.timeout,
                                                   [&](const TextAnswer& a) { answer = a; })));
        ASSERT_EQ(timer.armed, std::min(row.timeout, ExchangeQueue::kSettleLimit));
        timer.starts = 0;
        for (int block = 0; block < row.blocks; ++block)
            deliver("00.00");
        EXPECT_EQ(timer.starts, row.restarts);
        EXPECT_EQ(wire(), "");
        fire();
        EXPECT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
        EXPECT_FALSE(answer.has_value());
        deliver("12.00");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->bytes, "12.00");
    }
}

// What the operator asked for and the queue accepted goes out before the port closes; the
// program's own queued requests end Dropped, and nothing is carried to the next open.
TEST_F(ExchangeQueueTest, ACloseWritesWhatTheOperatorAskedFor) {
    ASSERT_TRUE(submitOperator("*IDN?\n"));
    ASSERT_TRUE(submitOperator("OUT0\n"));
    // A read that takes its reply for a value waits for the answer before it...
    std::optional<ExchangeEnd> readEnd;
    const ModbusFrame frame = buildReadHolding(1, 0x0002);
    const std::vector<std::uint8_t> frameBytes(frame.data(), frame.data() + frame.length);
    Exchange read = operatorExchange(frameBytes);
    read.done = [&](ExchangeEnd end) { readEnd = end; };
    ASSERT_TRUE(queue.submitOperator(std::move(read)));
    // ...as the program's own do.
    ProgramQuery poll;
    ASSERT_TRUE(queue.submit(poll.exchange()));
    EXPECT_EQ(queue.queued(), 2u);
    ASSERT_TRUE(link.close());
    EXPECT_EQ(hexString(wire()), hexString("*IDN?\nOUT0\n") + " " + hexString(frameBytes));
    EXPECT_EQ(readEnd, ExchangeEnd::Dropped); // written, but no reply is awaited any more
    ASSERT_TRUE(poll.answer.has_value());
    EXPECT_EQ(poll.answer->end, TextAnswer::End::Dropped);
    EXPECT_EQ(queue.queued(), 0u);
    EXPECT_FALSE(queue.waiting());
    EXPECT_FALSE(queue.submitOperator(operatorExchange(bytesOf("OUT1\n"))));
}

// A pause writes nothing, and the link's observers (the traffic log) hear of no send.
TEST_F(ExchangeQueueTest, APauseSendsNothing) {
    bool sawBytes = true;
    bool ended = false;
    ASSERT_TRUE(queue.submit(settleExchange(100ms, [&](bool saw) {
        sawBytes = saw;
        ended = true;
    })));
    fire();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sawBytes);
    EXPECT_TRUE(sent.sends.empty());
    EXPECT_EQ(link.txCount(), 0u);
    EXPECT_EQ(wire(), "");
}

// The replies to the program's own requests are counted and heard by every observer, except one
// that hears the operator's traffic only (the terminal page's display): it is told of them apart.
TEST_F(ExchangeQueueTest, AnOperatorsViewIsSparedTheProgramsReplies) {
    struct Heard : LinkObserver {
        void onReceived(std::span<const std::uint8_t> block) override {
            received.append(block.begin(), block.end());
        }
        void onProgramTraffic(std::span<const std::uint8_t> block) override {
            program.append(block.begin(), block.end());
        }
        std::string received, program;
    };
    Heard all, operatorView;
    link.addObserver(&all);
    link.addObserver(&operatorView, SupplyLink::Hears::OperatorTraffic);
    const auto pumpUntil = [&](std::size_t count) {
        return waitFor(
            [&] {
                link.pump();
                return all.received.size() >= count;
            },
            2000ms);
    };
    settleAfterOpen();
    ProgramQuery poll;
    ASSERT_TRUE(queue.submit(poll.exchange()));
    ASSERT_EQ(pty.read(7, 1000ms), "VOUT1?\n");
    ASSERT_TRUE(pty.write("12.00"));
    ASSERT_TRUE(pumpUntil(5));
    ASSERT_TRUE(poll.answer.has_value());
    EXPECT_EQ(poll.answer->bytes, "12.00");
    ASSERT_TRUE(submitOperator("VSET1?\n"));
    ASSERT_TRUE(pty.write("05.00"));
    ASSERT_TRUE(pumpUntil(10));
    EXPECT_EQ(all.received, "12.0005.00");
    EXPECT_EQ(operatorView.received, "05.00");
    EXPECT_EQ(operatorView.program, "12.00");
    EXPECT_EQ(link.rxCount(), 10u);
    link.removeObserver(&operatorView);
    link.removeObserver(&all);
}

} // namespace
