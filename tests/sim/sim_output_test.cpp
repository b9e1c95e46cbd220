/*
 * Checks the two sources of simulator output: the queue that decides when reply bytes may leave,
 * and the generator of a numbered stream at a fixed rate. Both take the time as an argument, so
 * the tests step through delays and gaps exactly and never sleep. Bytes leave the queue in two
 * steps: due shows what may be sent now and consume removes what was really sent, which allows for
 * partial writes.
 */
#include "sim/flood_source.h"
#include "sim/output_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = OutputQueue::Clock;
using std::chrono::milliseconds;

// Drains all that is due at this moment. One call to due may cover only one block, so it repeats
// until nothing is left, copying each piece before consume removes it.
std::string take(OutputQueue& q, Clock::time_point now) {
    std::string out;
    for (;;) {
        const auto [data, n] = q.due(now);
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(data), n);
        q.consume(n);
    }
}

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(SimOutputQueue, RepliesWaitForTheirDelay) {
    OutputQueue::Options o;
    o.replyDelay = milliseconds(50);
    OutputQueue q(o);
    const auto t0 = Clock::now();
    q.pushReply(bytes("12.00"), t0);
    EXPECT_EQ(take(q, t0 + milliseconds(49)), "");
    EXPECT_EQ(q.nextDue(), t0 + milliseconds(50));
    EXPECT_EQ(take(q, t0 + milliseconds(50)), "12.00");
    EXPECT_FALSE(q.nextDue());
}

TEST(SimOutputQueue, SplitRepliesGoInTwoPartsWithAGap) {
    OutputQueue::Options o;
    o.splitReplies = true;
    o.splitGap = milliseconds(5);
    OutputQueue q(o);
    const auto t0 = Clock::now();
    q.pushReply(bytes("ABCDEFGHI"), t0);
    q.pushReply(bytes("Z"), t0); // one byte cannot be split
    // Nine bytes are cut at 9 / 2 = 4, so "ABCD" goes first and "EFGHI" follows 5 ms later. "Z"
    // was due from the start but must not slip into the gap.
    EXPECT_EQ(take(q, t0), "ABCD");
    EXPECT_EQ(take(q, t0 + milliseconds(4)), "") << "the next reply waits for the second part";
    EXPECT_EQ(take(q, t0 + milliseconds(5)), "EFGHIZ");
    EXPECT_FALSE(q.nextDue());
}

TEST(SimOutputQueue, ImmediateBytesPassDelayedRepliesButNeverCutABlock) {
    OutputQueue::Options o;
    o.replyDelay = milliseconds(10);
    OutputQueue q(o);
    const auto t0 = Clock::now();
    q.pushReply(bytes("late"), t0);
    const std::string now1 = "now1";
    q.pushNow(reinterpret_cast<const std::uint8_t*>(now1.data()), now1.size(), t0);
    EXPECT_EQ(take(q, t0), "now1");
    // Half of the reply goes out, then immediate bytes arrive: they wait behind it.
    const auto [data, n] = q.due(t0 + milliseconds(10));
    ASSERT_EQ(n, 4u);
    // Acts like a write that accepted only two of the four bytes offered: "te" is left, and the
    // block counts as begun.
    q.consume(2);
    const std::string now2 = "now2";
    q.pushNow(reinterpret_cast<const std::uint8_t*>(now2.data()), now2.size(),
              t0 + milliseconds(10));
    EXPECT_EQ(take(q, t0 + milliseconds(10)), "tenow2");
    (void)data;
}

TEST(SimOutputQueue, AFullQueueDropsInsteadOfGrowing) {
    OutputQueue::Options o;
    o.maxBytes = 10;
    OutputQueue q(o);
    const auto t0 = Clock::now();
    EXPECT_TRUE(q.pushReply(bytes("123456"), t0));
    // 6 + 6 exceeds the limit of 10, so the whole second reply is refused rather than cut. The
    // drop counter goes up by one per refused reply, not per byte.
    EXPECT_FALSE(q.pushReply(bytes("123456"), t0));
    EXPECT_EQ(q.queuedBytes(), 6u);
    EXPECT_EQ(q.dropped(), 1u);
    EXPECT_EQ(take(q, t0), "123456");
    EXPECT_TRUE(q.pushReply(bytes("123456"), t0));
}

TEST(SimFlood, StreamsNumberedLinesAtTheRate) {
    FloodSource f(4800);
    EXPECT_EQ(f.due(milliseconds(0)), 0u);
    // 4800 bytes per second for 0.1 s is 480 bytes, or ten lines of 48.
    EXPECT_EQ(f.due(milliseconds(100)), 480u);
    std::vector<std::uint8_t> out;
    // Stops in the middle of the first line; the next call must continue from there, and together
    // both use up the 480 bytes.
    f.take(30, out);
    f.take(450, out);
    EXPECT_EQ(f.due(milliseconds(100)), 0u);
    const std::string text(out.begin(), out.end());
    ASSERT_EQ(text.size(), 10 * FloodSource::kLineLength);
    EXPECT_EQ(text.substr(0, 48), "FLOOD 0000000001 0123456789ABCDEFGHIJKLMNOPQRST\n");
    EXPECT_EQ(text.substr(9 * 48, 48), "FLOOD 0000000010 0123456789ABCDEFGHIJKLMNOPQRST\n");
    // Skipped bytes are not produced: the stream continues with the next line.
    f.skip(f.due(milliseconds(200)));
    out.clear();
    // At 210 ms 1008 bytes have fallen due and 960 are taken or skipped, which leaves 48: one
    // line. It is number 11, not 21, because skipping uses up the rate but no line numbers.
    f.take(f.due(milliseconds(210)), out);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 16), "FLOOD 0000000011");
}

TEST(SimFlood, TicksOftenEnoughForTheRate) {
    // At 100000 bytes per second, 10 ms already bring 1000 bytes; at 20 per second, one byte takes
    // 50 ms.
    EXPECT_EQ(FloodSource(100000).tick(), milliseconds(10));
    EXPECT_EQ(FloodSource(20).tick(), milliseconds(50));
}

} // namespace
