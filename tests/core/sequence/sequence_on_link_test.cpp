// The runner on the real link and exchange queue, with the supply played from a script on a
// pseudo-terminal: its writes go out as the supply's commands, in order with the monitor's polls,
// a condition is judged on the poller's readings, and a Modbus write without its echo is a lost
// link.
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/monitor/poller.h"
#include "core/sequence/queue_sequence_supply.h"
#include "core/sequence/sequence_runner.h"
#include "support/scripted_supply.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Answer = ScriptedSupply::Answer;

// Time stands still unless a test changes seconds, so no hold or timeout can run out while the
// real link does its work.
class FakeClock : public MonitorClock {
public:
    WallTime wallNow() const override { return WallTime{}; }
    double monotonicSeconds() const override { return seconds; }
    double seconds = 50.0;
};

// Stands on both sides of the runner: it hands the poller's readings to it and records the steps
// and the end that the runner reports.
class Listener : public SequenceListener, public PollListener {
public:
    void onStep(const SequenceMarker& marker) override { steps.push_back(marker.step); }
    void onEnded(SequenceEnd e, const std::string& why) override {
        end = e;
        message = why;
    }
    void onReading(const Reading& reading) override {
        if (runner != nullptr)
            runner->onReading(reading);
    }
    // Set after construction, because the runner itself needs this listener in its constructor.
    // The null check in onReading() covers the time before that.
    SequenceRunner* runner = nullptr;
    std::vector<int> steps;
    std::optional<SequenceEnd> end;
    std::string message;
};

class SequenceOnLink : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, &queue);
        ASSERT_TRUE(link.open(pty.path(), 9600));
    }
    StepFile fileOf(const char* text) {
        StepFileParse parse = parseStepFile(text);
        EXPECT_TRUE(parse.file) << describeError(parse.error);
        return *parse.file;
    }
    // Both are asked, since with nothing left in the queue an exchange may still be waiting for
    // its answer.
    bool settle() {
        return loop.runUntil([&] { return queue.queued() == 0 && !queue.waiting(); }, 10s);
    }

    // Order matters from here down: the link takes the loop's wake, and the queue takes the link
    // and the loop. Destruction runs in reverse, so the queue goes before what it refers to.
    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    ExchangeQueue queue{link, loop};
    FakeClock clock;
    Listener listener;
};

TEST_F(SequenceOnLink, TaperOnPolledReadingsWithTheWritesInOrder) {
    // Atomic because the script answers on its own thread while the test reads the count.
    std::atomic<int> currentPolls{0};
    ScriptedSupply supply(pty, false, [&](const std::string& request) -> std::optional<Answer> {
        if (request == "VOUT1?")
            return Answer{"4.20"};
        if (request == "IOUT1?") {
            // 1.000 A, then halving at every poll: 0.500, 0.250, 0.125, 0.062
            const int n = currentPolls++;
            return Answer{n == 0   ? "1.000"
                          : n == 1 ? "0.500"
                          : n == 2 ? "0.250"
                          : n == 3 ? "0.125"
                                   : "0.062"};
        }
        if (request == "POWER?")
            return Answer{"1.00"};
        if (request == "MOUT1?")
            return Answer{"CV"};
        // Writes in the text protocol get no answer, so the queue must not wait for one after
        // them.
        return std::nullopt;
    });
    QueueSequenceSupply writes(queue, ProtocolChoice{}, 300ms, nullptr);
    // The first step ends when the current falls below 0.100 A. Its 60 s timeout cannot strike on
    // the standing clock, so only the readings can end it.
    SequenceRunner runner(fileOf("voltage,current,output,until,timeout\n"
                                 "4.20,1.000,on,I<0.100,60\n"
                                 ",,off,,\n"),
                          {}, clock, writes, listener);
    // Needed before the first poll, or its reading would not reach the runner.
    listener.runner = &runner;
    PollSettings settings;
    settings.timing = {300ms, 50ms};
    Poller poller(queue, settings, clock, listener);

    // Called before any poll, so the first step's three writes are queued ahead of the queries.
    ASSERT_TRUE(runner.start(0.0f));
    // Each pass completes one whole poll. The bound of ten makes a condition that is not met fail
    // the test instead of hanging it; five are expected.
    for (int i = 0; i < 10 && runner.running(); ++i) {
        ASSERT_TRUE(poller.poll());
        ASSERT_TRUE(loop.runUntil([&] { return !poller.busy(); }, 10s));
    }
    ASSERT_TRUE(settle());
    ASSERT_EQ(listener.end, SequenceEnd::Completed) << listener.message;
    EXPECT_EQ(currentPolls.load(), 5) << "the fifth reading, 0.062 A, is the first below 0.100 A";
    EXPECT_EQ(listener.steps, (std::vector<int>{1, 2}));

    const auto setsSoFar = [&] {
        std::vector<std::string> sets;
        for (const std::string& request : supply.requests()) {
            // The scripted queries all contain a question mark, so what remains are the writes.
            if (request.find('?') == std::string::npos)
                sets.push_back(request);
        }
        return sets;
    };
    // The end's writes are with the OS; the script reads them on its own thread.
    waitFor([&] { return setsSoFar().size() >= 5; }, 10s);
    const std::vector<std::string> sets = setsSoFar();
    // The current goes before the voltage, and both before the output is switched on. Of the two
    // OUT0, one is the second step's own and the other is the switch-off at the end of the run.
    EXPECT_EQ(sets,
              (std::vector<std::string>{"ISET1:1.000", "VSET1:4.20", "OUT1", "OUT0", "OUT0"}));
    EXPECT_EQ(supply.requests().front(), "ISET1:1.000") << "the writes went before the polls";
}

TEST_F(SequenceOnLink, AModbusWriteWithoutItsEchoIsALostLinkAndNothingFollows) {
    ScriptedSupply supply(pty, true, [](const std::string&) -> std::optional<Answer> {
        return std::nullopt; // silent
    });
    ProtocolChoice modbus;
    modbus.protocol = SupplyProtocol::Modbus;
    // Empty at first to break a circle: the supply needs a callback that reaches the runner, and
    // the runner needs the supply. The callback is used only after emplace() has filled it.
    std::optional<SequenceRunner> runner;
    QueueSequenceSupply writes(queue, modbus, 100ms,
                               [&](const std::string& why) { runner->linkLost(why); });
    runner.emplace(fileOf("voltage,output,hold\n5.00,on,1\n6.00,,1\n"), SequenceOptions{}, clock,
                   writes, listener);
    ASSERT_TRUE(runner->start(0.0f));
    ASSERT_TRUE(loop.runUntil([&] { return !runner->running(); }, 10s));
    EXPECT_EQ(listener.end, SequenceEnd::LinkLost);
    // The message names the write that went unanswered, the first one queued, and the 100 ms
    // timeout given above.
    EXPECT_EQ(listener.message, "5.00 V: no answer within 100 ms");
    // Long enough for both 1 s holds, so a runner that was still alive would now write 6.00 V.
    clock.seconds += 5.0;
    runner->tick();
    ASSERT_TRUE(settle());
    // The voltage and the output-on were queued together; nothing after the loss.
    EXPECT_EQ(supply.requests().size(), 2u);
}

} // namespace
