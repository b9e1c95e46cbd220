// The sequence runner on a clock the test moves, with its writes recorded: holds, conditions,
// timeouts, repeats, ramps, pause and resume, stop and a lost link, and "at the end".
#include "core/sequence/sequence_runner.h"
#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Both clocks come from the one field and so move together. The start at 100 is why expected
// moments read as 100 plus the time into the run.
class FakeClock : public MonitorClock {
public:
    WallTime wallNow() const override { return WallTime{} + std::chrono::milliseconds(ms()); }
    double monotonicSeconds() const override { return seconds; }
    long long ms() const { return static_cast<long long>(seconds * 1000.0); }
    double seconds = 100.0;
};

// The writes as the wire would carry them, each with the moment it was made.
class RecordingSupply : public SequenceSupply {
public:
    explicit RecordingSupply(const FakeClock& clock) : m_clock(clock) {}
    // A broken supply records nothing and reports failure. Otherwise the value is written with its
    // setpoint's decimals, giving "V 5.00" or "I 1.000"; whatever is not the voltage is marked I.
    bool writeSetpoint(Setpoint setpoint, float value) override {
        if (broken)
            return false;
        const SetpointFacts& facts = setpointFacts(setpoint);
        record((setpoint == Setpoint::Voltage ? "V " : "I ") + fixedText(value, facts.decimals));
        return true;
    }
    bool switchOutput(bool on) override {
        if (broken)
            return false;
        record(on ? "OUT1" : "OUT0");
        return true;
    }
    // The two lists grow together, so times[i] is the moment of writes[i].
    void record(const std::string& what) {
        writes.push_back(what);
        times.push_back(m_clock.monotonicSeconds());
    }
    bool ready() const override { return !backedUp; }
    std::vector<std::string> writes;
    std::vector<double> times;
    bool broken = false;
    // Unlike broken, this does not make a write fail: it only turns ready() false, as when earlier
    // writes are still waiting to go out.
    bool backedUp = false;

private:
    // Held by reference, so the clock must outlive this object; the fixture declares it first.
    const FakeClock& m_clock;
};

// Keeps every end instead of the last, so comparing ends with a list of one also proves that the
// end was reported once.
class Listener : public SequenceListener {
public:
    void onStep(const SequenceMarker& marker) override { markers.push_back(marker); }
    void onEnded(SequenceEnd end, const std::string& message) override {
        ends.push_back(end);
        messages.push_back(message);
    }
    std::vector<SequenceMarker> markers;
    std::vector<SequenceEnd> ends;
    std::vector<std::string> messages;
};

// A function that returns a value cannot use a fatal assertion, so a text that does not parse is
// reported and an empty file is returned.
StepFile fileOf(const char* text) {
    StepFileParse parse = parseStepFile(text);
    EXPECT_TRUE(parse.file) << describeError(parse.error);
    return parse.file ? *parse.file : StepFile{};
}

class SequenceRunnerTest : public testing::Test {
protected:
    // Starts a run and hands back the runner. start() itself writes the first step, so its writes
    // can be checked before any tick. A second call in one test replaces the runner but keeps the
    // clock, the recorded writes and the listener. voltageNow is where a ramp in the first step
    // begins.
    SequenceRunner& run(const char* text, SequenceOptions options = {}, float voltageNow = 0.0f) {
        runner.emplace(fileOf(text), options, clock, supply, listener);
        EXPECT_TRUE(runner->start(voltageNow));
        return *runner;
    }
    // Moves the clock by `seconds` in steps of `step`, ticking at each, as the owner's timer does.
    void advance(double seconds, double step = 0.05) {
        const double start = clock.seconds;
        // At least one tick is made: advance(0.01) with the default step would otherwise round to
        // none.
        const long steps = std::max(1L, std::lround(seconds / step));
        for (long i = 1; i <= steps; ++i) {
            // Worked out from the start each time, so the last tick lands on start + seconds
            // without the summed rounding of the steps.
            clock.seconds = start + seconds * static_cast<double>(i) / static_cast<double>(steps);
            runner->tick();
        }
    }
    void reading(double volts, double amps, SupplyMode mode = SupplyMode::ConstantVoltage) {
        Reading r;
        // Stamped with the current moment, which decides whether the runner counts the reading for
        // the step that is running.
        r.monotonicSeconds = clock.seconds;
        r.volts = volts;
        r.amps = amps;
        r.watts = volts * amps;
        r.mode = mode;
        runner->onReading(r);
    }

    FakeClock clock;
    RecordingSupply supply{clock};
    Listener listener;
    // Declared last and so destroyed first, while the clock, supply and listener it uses still
    // exist.
    std::optional<SequenceRunner> runner;
};

using Writes = std::vector<std::string>;

TEST_F(SequenceRunnerTest, TimedHoldsWriteInOrderAtTheirTimesAndEndWithTheOutputOff) {
    SequenceRunner& r = run("voltage,current,output,hold\n"
                            "5,1,on,2\n"
                            "12,,,1.5\n"
                            ",0.5,off,0\n");
    // The limit on the current is in place before the voltage, and both before the output goes on,
    // whatever the order of the columns.
    EXPECT_EQ(supply.writes, (Writes{"I 1.000", "V 5.00", "OUT1"}));
    ASSERT_TRUE(r.nextDue());
    // The run began at 100 and the first hold is 2 s.
    EXPECT_DOUBLE_EQ(*r.nextDue(), 102.0);
    advance(1.99);
    EXPECT_EQ(supply.writes.size(), 3u) << "the hold is not over";
    advance(0.01);
    EXPECT_EQ(supply.writes.back(), "V 12.00");
    EXPECT_DOUBLE_EQ(supply.times.back(), 102.0);
    advance(1.5);
    // The third step switches off before it changes the current, the reverse of the order when
    // switching on. The last OUT0 is the one written at the end of the run, even though the output
    // is already off.
    EXPECT_EQ(supply.writes,
              (Writes{"I 1.000", "V 5.00", "OUT1", "V 12.00", "OUT0", "I 0.500", "OUT0"}));
    EXPECT_DOUBLE_EQ(supply.times[4], 103.5);
    ASSERT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Completed});
    EXPECT_EQ(r.state(), SequenceRunner::State::Ended);

    ASSERT_EQ(listener.markers.size(), 3u);
    EXPECT_EQ(listener.markers[1].step, 2);
    EXPECT_EQ(listener.markers[1].line, 3);
    // Seconds since the start of the run, not the clock's own value.
    EXPECT_DOUBLE_EQ(listener.markers[1].seconds, 2.0);
    EXPECT_EQ(listener.markers[0].set, "5.00 V, 1.000 A, output on, hold 2 s");
}

TEST_F(SequenceRunnerTest, KeepAtTheEndLeavesTheLastSetpoint) {
    SequenceOptions options;
    options.keepAtEnd = true;
    run("voltage,output,hold\n5,on,1\n", options);
    advance(1.0);
    // Without keepAtEnd there would be an OUT0 after these two.
    EXPECT_EQ(supply.writes, (Writes{"V 5.00", "OUT1"}));
    EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Completed});
}

TEST_F(SequenceRunnerTest, TaperConditionEndsOnTheFirstReadingThatMeetsIt) {
    SequenceRunner& r = run("voltage,current,output,until,timeout\n"
                            "4.20,1.000,on,I<0.100,1h\n"
                            ",,off,\n");
    // The clock goes back so that the reading is stamped 99.5, before the step began at 100. Its
    // 0.01 A would meet I<0.100, so counting it would end the charge at once.
    clock.seconds -= 0.5;
    reading(4.2, 0.01); // a poll that began before the step: the supply before its setpoints
    clock.seconds += 0.5;
    EXPECT_EQ(r.stepIndex(), 0u);
    // The last value equals the limit, and equal is not below.
    for (double amps : {1.0, 1.0, 0.5, 0.2, 0.1}) {
        advance(1.0);
        reading(4.2, amps);
        EXPECT_EQ(r.stepIndex(), 0u) << amps;
    }
    // The time left is only the timeout's, as the condition may end the step sooner.
    EXPECT_TRUE(r.leftIsUpperBound());
    // One hour less the five readings taken 1 s apart.
    EXPECT_NEAR(*r.secondsLeftInStep(), 3600.0 - 5.0, 1e-6);
    advance(1.0);
    reading(4.2, 0.099);
    // The second step has no hold, so this one reading ends the first step, runs the second and
    // completes the run.
    EXPECT_EQ(r.stepIndex(), 1u);
    EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Completed});
    EXPECT_EQ(supply.writes, (Writes{"I 1.000", "V 4.20", "OUT1", "OUT0", "OUT0"}));
}

struct ConditionCase {
    const char* name;
    const char* until;
    double volts;
    double amps;
    SupplyMode mode;
    bool met;
};

// Takes over the runner fixture's helpers and adds the parameter, so each row of the table gets a
// fresh clock, supply and runner.
class ConditionTest : public SequenceRunnerTest,
                      public testing::WithParamInterface<ConditionCase> {};

TEST_P(ConditionTest, MetOrNot) {
    const ConditionCase& c = GetParam();
    // With a single step, meeting the condition ends the run, so the Ended state is the answer.
    // One second of the 60 s timeout has passed by then, so the timeout cannot be what ended it.
    const std::string text = std::string("output,until,timeout\non,") + c.until + ",60\n";
    SequenceRunner& r = run(text.c_str());
    advance(1.0);
    reading(c.volts, c.amps, c.mode);
    EXPECT_EQ(r.state() == SequenceRunner::State::Ended, c.met);
}

// The rows come close to the limit from both sides: 0.499 meets I<0.5 and 0.5 does not. An output
// that is off counts as neither regulating mode, so CV is not met then.
const ConditionCase kConditions[] = {
    {"CurrentBelowMet", "I<0.5", 5, 0.499, SupplyMode::ConstantVoltage, true},
    {"CurrentBelowNotAtEqual", "I<0.5", 5, 0.5, SupplyMode::ConstantVoltage, false},
    {"CurrentAboveMet", "I>1", 5, 1.001, SupplyMode::ConstantVoltage, true},
    {"CurrentAboveNot", "I>1", 5, 1.0, SupplyMode::ConstantVoltage, false},
    {"VoltageBelowMet", "V<3", 2.99, 1, SupplyMode::ConstantCurrent, true},
    {"VoltageAboveNot", "V>4.1", 4.1, 1, SupplyMode::ConstantCurrent, false},
    {"VoltageAboveMet", "V>4.1", 4.11, 1, SupplyMode::ConstantCurrent, true},
    {"ModeCcMet", "CC", 5, 1, SupplyMode::ConstantCurrent, true},
    {"ModeCcNotInCv", "CC", 5, 1, SupplyMode::ConstantVoltage, false},
    {"ModeCvNotWhenOff", "CV", 0, 0, SupplyMode::Off, false},
    {"ModeCvMet", "CV", 5, 1, SupplyMode::ConstantVoltage, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ConditionTest, testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequenceRunnerTest, ChargeAndEnergyCountFromTheHold) {
    SequenceOptions options;
    options.readingInterval = 1.0;
    // Both timeouts are 60 s, far beyond the 4 s the test takes, so each step can end only by its
    // count.
    SequenceRunner& r = run("output,until,timeout\non,Ah>=0.002,60\non,Wh>=0.01,60\n", options);
    (void)r;
    // 3.6 A for one second is 0.001 Ah: the first reading starts the count, the third ends it.
    ASSERT_EQ(listener.markers.size(), 0u + 1u);
    reading(10, 3.6);
    advance(1.0);
    reading(10, 3.6);
    EXPECT_EQ(listener.markers.size(), 1u) << "0.001 Ah so far";
    advance(1.0);
    reading(10, 3.6);
    ASSERT_EQ(listener.markers.size(), 2u) << "0.002 Ah";
    // 36 W for one second is 0.01 Wh; the reading that ended the last step starts no count here.
    advance(1.0);
    reading(10, 3.6);
    advance(1.0);
    // The second reading of this step: 10 V * 3.6 A for 1 s is 36 Ws, and 36 / 3600 is the 0.01 Wh
    // asked for.
    reading(10, 3.6);
    EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Completed});
}

TEST_F(SequenceRunnerTest, TimeoutFailsTheRunOrMovesOnAsTheStepSays) {
    SequenceRunner& r = run("voltage,output,until,timeout,on_timeout\n"
                            "5,on,CC,10,next\n"
                            "6,,CC,5,\n"
                            "7,,,,\n");
    // Just short of the 10 s, with a reading in constant voltage that does not meet CC.
    advance(9.95);
    reading(5, 0.1);
    EXPECT_EQ(r.stepIndex(), 0u);
    advance(0.05);
    EXPECT_EQ(r.stepIndex(), 1u) << "moved on at the timeout";
    EXPECT_EQ(supply.writes.back(), "V 6.00");
    // The second step leaves on_timeout empty, and then its timeout fails the run instead of
    // moving on.
    advance(5.0);
    ASSERT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::TimedOut});
    // The line is that of the second step, counted with the header.
    EXPECT_EQ(listener.messages[0], "line 3: CC did not come within 5 s");
    EXPECT_EQ(supply.writes, (Writes{"V 5.00", "OUT1", "V 6.00", "OUT0"}))
        << "step 3 never ran; the output went off";
}

TEST_F(SequenceRunnerTest, GroupAndWholeListRepeatInOrderWithMarkersCounting) {
    SequenceOptions options;
    // The whole list runs twice. Within each pass rows 2 and 3 form a group, opened by the 3 in
    // the repeat column and closed by end, that runs three times.
    options.repeat = 2;
    run("voltage,output,hold,repeat\n"
        "1,,0,\n"
        ",on,1,3\n"
        ",off,1,end\n"
        "2,,0,\n",
        options);
    // Each pass holds for 3 * (1 + 1) = 6 s, so 20 s is more than the 12 s both need.
    advance(20.0, 0.25);
    Writes expected;
    for (int pass = 0; pass < 2; ++pass) {
        expected.push_back("V 1.00");
        for (int i = 0; i < 3; ++i) {
            expected.push_back("OUT1");
            expected.push_back("OUT0");
        }
        expected.push_back("V 2.00");
    }
    // The switch-off at the end comes once, after the last pass, and not between passes.
    expected.push_back("OUT0");
    EXPECT_EQ(supply.writes, expected);
    EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Completed});
    // Each pass has 1 + 3 * 2 + 1 = 8 steps, and each step gives a marker.
    ASSERT_EQ(listener.markers.size(), 16u);
    const SequenceMarker& m = listener.markers[14]; // pass 2, group pass 3, row 3
    EXPECT_EQ(m.pass, 2);
    EXPECT_EQ(m.passes, 2);
    EXPECT_EQ(m.step, 3);
    EXPECT_EQ(m.groupPass, 3);
    EXPECT_EQ(m.groupPasses, 3);
    // The last row lies outside the group, which the marker shows as group pass 0.
    EXPECT_EQ(listener.markers[15].groupPass, 0);
    // Its rows have no hold, so it starts when the two passes of 6 s are over.
    EXPECT_DOUBLE_EQ(listener.markers[15].seconds, 12.0);
}

TEST_F(SequenceRunnerTest, RampMovesInStepsOverItsTimeThenHolds) {
    // The first step only switches on and ends at once, so the ramp starts from the 0 V given to
    // run() at the same moment.
    SequenceRunner& r = run("voltage,output,ramp,hold\n,on,,0\n10,,2,1\n", {}, 0.0f);
    // 5 V/s in 200 ms steps: 1 V a step, ten steps, the last at 1.8 s.
    advance(3.0);
    Writes expected{"OUT1"};
    for (int v = 1; v <= 10; ++v)
        expected.push_back("V " + fixedText(v, 2));
    expected.push_back("OUT0");
    EXPECT_EQ(supply.writes, expected);
    // The first volt is written as the step begins, not one interval later, which is why ten steps
    // end at 1.8 s instead of 2 s.
    EXPECT_NEAR(supply.times[1], 100.0, 1e-9);
    EXPECT_NEAR(supply.times[10], 101.8, 1e-9);
    EXPECT_NEAR(supply.times[11], 102.8, 1e-9) << "the hold begins when the voltage stands";
    EXPECT_EQ(r.state(), SequenceRunner::State::Ended);
}

TEST_F(SequenceRunnerTest, TheLimitsRampBoundsEveryVoltageChange) {
    SequenceOptions options;
    // From 2.5 V/s times the 0.2 s between steps.
    options.envelope.rampVoltsPerSecond = 2.5; // 0.5 V a step
    // The first step names no ramp and is still slowed to 0.5 V a step. The third asks for 1 V in
    // 0.1 s, which is 10 V/s, and gets the limit's rate instead: 1.50, 2.00, 2.50, 3.00.
    run("voltage,ramp,hold\n2,,0\n1,auto,0\n3,0.1,0\n", options, 0.0f);
    advance(5.0);
    EXPECT_EQ(supply.writes, (Writes{"V 0.50", "V 1.00", "V 1.50", "V 2.00", "V 1.50", "V 1.00",
                                     "V 1.50", "V 2.00", "V 2.50", "V 3.00", "OUT0"}));
}

TEST_F(SequenceRunnerTest, PauseStopsTheHoldClockAndTheRampUntilResume) {
    // 2 V in 1 s is 0.4 V a step, so after 0.5 s the ramp stands at 1.20 V with two steps still to
    // go.
    SequenceRunner& r = run("voltage,ramp,hold\n2,1,4\n3,,0\n", {}, 0.0f);
    advance(0.5);
    const std::size_t before = supply.writes.size();
    r.pause();
    // A paused run has no moment at which it would act, so there is nothing for the owner's timer
    // to wait for.
    EXPECT_FALSE(r.nextDue());
    advance(30.0);
    EXPECT_EQ(supply.writes.size(), before) << "nothing moves while paused";
    r.resume();
    advance(0.6);
    EXPECT_EQ(supply.writes.back(), "V 2.00") << "the ramp went on from where it stood";
    advance(2.0);
    r.pause();
    // Far longer than the 4 s hold: if the pause counted, the step would be over on resume.
    advance(100.0);
    r.resume();
    EXPECT_EQ(supply.writes.back(), "V 2.00");
    // The ramp stood at 130.7 s; 2.4 s of the 4 s hold had passed at the pause.
    EXPECT_NEAR(*r.secondsLeftInStep(), 1.6, 1e-6);
    // More than the 1.6 s left, so the third step, which has no hold, and the end of the run both
    // happen here.
    advance(2.0);
    EXPECT_EQ(supply.writes.back(), "OUT0");
    EXPECT_EQ(supply.writes[supply.writes.size() - 2], "V 3.00");
}

TEST_F(SequenceRunnerTest, StopLeavesTheOutputAsAtTheEndSays) {
    // Both settings run on the one fixture, so the records are cleared at the start of each pass.
    for (const bool keep : {false, true}) {
        supply.writes.clear();
        listener.ends.clear();
        SequenceOptions options;
        options.keepAtEnd = keep;
        SequenceRunner& r = run("voltage,output,hold\n5,on,60\n6,,60\n", options);
        advance(1.0);
        // Stopping from a pause must work as it does from a running step, including the write that
        // switches off.
        r.pause();
        r.stop();
        EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Stopped});
        const Writes expected = keep ? Writes{"V 5.00", "OUT1"} : Writes{"V 5.00", "OUT1", "OUT0"};
        EXPECT_EQ(supply.writes, expected);
        r.resume();
        // Two minutes would cover both 60 s holds, so a run that resume() had revived would write
        // 6.00 V here.
        advance(120.0, 1.0);
        EXPECT_EQ(supply.writes.size(), keep ? 2u : 3u) << "a stopped run stays stopped";
    }
}

TEST_F(SequenceRunnerTest, ALostLinkEndsTheRunWritingNothingAndItNeverResumes) {
    SequenceRunner& r = run("voltage,output,hold\n5,on,60\n6,,60\n");
    // Unlike stop(), this writes no OUT0 even though keepAtEnd is not set: the run ends with
    // nothing more sent. The reason is passed on to the listener word for word.
    r.linkLost("VOUT1?: no answer within 500 ms (5 polls in a row)");
    EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::LinkLost});
    EXPECT_EQ(listener.messages[0], "VOUT1?: no answer within 500 ms (5 polls in a row)");
    r.resume();
    advance(200.0, 1.0);
    reading(5, 1);
    EXPECT_EQ(supply.writes, (Writes{"V 5.00", "OUT1"}));
    // The same runner cannot be started again; a new run needs a new runner.
    EXPECT_FALSE(r.start(0.0f));
}

TEST_F(SequenceRunnerTest, AStepEndsOnlyOnceItsWritesHaveGoneOut) {
    SequenceOptions options;
    options.repeat = 1000;
    run("output,hold\non,0\noff,0\n", options);
    // Two steps a thousand times, plus the switch-off at the end, all inside start() with no tick.
    EXPECT_EQ(supply.writes.size(), 2000u + 1u) << "no time between steps: all at once";
    supply.writes.clear();
    // Set before the second run starts. The first step's write is still made, because readiness
    // holds back the end of a step and not its writes.
    supply.backedUp = true;
    SequenceRunner& held = run("output,until,timeout\non,CC,5\noff,,\n");
    reading(5, 1, SupplyMode::ConstantCurrent);
    // Runs past the 5 s timeout. The condition was met before it, so the step is waiting for the
    // line and must not be failed as timed out.
    advance(10.0);
    EXPECT_EQ(supply.writes, (Writes{"OUT1"})) << "met, but the line is behind";
    ASSERT_TRUE(held.nextDue());
    EXPECT_LE(*held.nextDue(), clock.seconds) << "due at once";
    supply.backedUp = false;
    held.tick();
    // Once the line has caught up, a single tick ends the step, runs the second one and closes the
    // run with its own OUT0.
    EXPECT_EQ(supply.writes, (Writes{"OUT1", "OUT0", "OUT0"}));
    EXPECT_EQ(held.end(), SequenceEnd::Completed) << "the condition came in time";
}

TEST_F(SequenceRunnerTest, AWriteThatCannotBeQueuedIsALostLink) {
    run("voltage,hold\n5,1\n6,1\n");
    // The first step has gone out by now, so the write that fails is the 6.00 V due after its 1 s
    // hold.
    supply.broken = true;
    advance(1.0);
    EXPECT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::LinkLost});
    EXPECT_EQ(supply.writes, (Writes{"V 5.00"}));
}

TEST_F(SequenceRunnerTest, LimitsNarrowedAfterTheCheckRefuseTheStepAndSwitchOff) {
    SequenceOptions options;
    // The first step asks for exactly 5 V and is allowed. The second asks for 6 V and is checked
    // against the limit only when its turn comes, so the run starts normally.
    options.envelope.highest[static_cast<std::size_t>(Setpoint::Voltage)] = 5.0f;
    run("voltage,output,hold\n5,on,1\n6,,1\n", options);
    advance(1.0);
    ASSERT_EQ(listener.ends, std::vector<SequenceEnd>{SequenceEnd::Refused});
    EXPECT_NE(listener.messages[0].find("line 3: 6.00 V refused"), std::string::npos)
        << listener.messages[0];
    // The refused 6.00 V is not among the writes, and the output goes off because keepAtEnd is not
    // set.
    EXPECT_EQ(supply.writes, (Writes{"V 5.00", "OUT1", "OUT0"}));
}

} // namespace
