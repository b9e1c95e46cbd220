// The setpoints over a run as the plot draws them: steps, unknown stretches, bounded memory.
#include "core/monitor/setpoint_track.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Stretches = std::vector<SetpointStretch>;

TEST(SetpointTrack, StepsCutToTheWindowAndEndingAtTheNewestReading) {
    SetpointTrack track;
    track.set(Setpoint::Voltage, 0.0, 5.0F);
    track.set(Setpoint::Voltage, 10.0, 12.0F);
    track.set(Setpoint::Voltage, 20.0, 3.3F);
    track.set(Setpoint::Current, 4.0, 1.0F);

    // Each stretch reads start, end, value. The last value has no later change to end it, so it
    // runs to the earlier of the window's end and the newest reading: min(100, 25) = 25.
    EXPECT_EQ(track.stretches(Setpoint::Voltage, 0.0, 100.0, 25.0),
              (Stretches{{0.0, 10.0, 5.0F}, {10.0, 20.0, 12.0F}, {20.0, 25.0, 3.3F}}));
    EXPECT_EQ(track.stretches(Setpoint::Voltage, 12.0, 15.0, 25.0),
              (Stretches{{12.0, 15.0, 12.0F}}));
    // A change exactly at the window's end still counts and gives a stretch of no length, here
    // {10, 10, 12}.
    EXPECT_EQ(track.stretches(Setpoint::Voltage, 5.0, 10.0, 25.0),
              (Stretches{{5.0, 10.0, 5.0F}, {10.0, 10.0, 12.0F}}));
    // Set after the newest reading: nothing to draw of it yet.
    EXPECT_EQ(track.stretches(Setpoint::Voltage, 15.0, 30.0, 18.0),
              (Stretches{{15.0, 18.0, 12.0F}}));
    // Current is first set at 4.0, after this window closes, and Ovp is never set: both give an
    // empty list.
    EXPECT_EQ(track.stretches(Setpoint::Current, 0.0, 3.0, 25.0), Stretches{});
    EXPECT_EQ(track.stretches(Setpoint::Ovp, 0.0, 30.0, 25.0), Stretches{});

    EXPECT_FALSE(track.at(Setpoint::Current, 3.9));
    // A change holds from its own instant on, so 4.0 already has the value that 3.9 lacks.
    EXPECT_EQ(track.at(Setpoint::Current, 4.0), 1.0F);
    EXPECT_EQ(track.at(Setpoint::Voltage, 19.9), 12.0F);
}

TEST(SetpointTrack, ForgottenStretchesAreNotDrawnAndRepeatsCostNothing) {
    SetpointTrack track;
    track.forget(Setpoint::Voltage, 0.0); // never known: nothing kept
    EXPECT_EQ(track.changeCount(Setpoint::Voltage), 0U);
    track.set(Setpoint::Voltage, 1.0, 5.0F);
    track.set(Setpoint::Voltage, 2.0, 5.0F); // the same value again
    track.forgetAll(3.0);
    track.set(Setpoint::Voltage, 6.0, 5.0F);
    // The three are the set at 1.0, the forgetting at 3.0 and the set at 6.0. Forgetting takes an
    // entry of its own, so the same 5 V afterwards is a new change and not a repeat.
    EXPECT_EQ(track.changeCount(Setpoint::Voltage), 3U);
    EXPECT_EQ(track.stretches(Setpoint::Voltage, 0.0, 10.0, 8.0),
              (Stretches{{1.0, 3.0, 5.0F}, {6.0, 8.0, 5.0F}}));
    EXPECT_FALSE(track.at(Setpoint::Voltage, 4.0));

    // Two changes at one moment: the later one holds; a step back in time is taken as now.
    track.set(Setpoint::Voltage, 7.0, 9.0F);
    track.set(Setpoint::Voltage, 7.0, 8.0F);
    track.set(Setpoint::Voltage, 6.5, 7.0F);
    // The 9 V and 8 V set at 7.0 leave no empty stretches behind, and the 7 V given for 6.5 starts
    // at 7.0.
    EXPECT_EQ(track.stretches(Setpoint::Voltage, 6.0, 10.0, 8.0),
              (Stretches{{6.0, 7.0, 5.0F}, {7.0, 8.0, 7.0F}}));
    track.clear();
    EXPECT_EQ(track.changeCount(Setpoint::Voltage), 0U);
}

TEST(SetpointTrack, KeepsItsNewestChangesOnly) {
    SetpointTrack track;
    const std::size_t writes = SetpointTrack::kCapacity * 3;
    // The values alternate because a repeat would add no change and the track would never fill.
    for (std::size_t i = 0; i < writes; ++i)
        track.set(Setpoint::Voltage, static_cast<double>(i), i % 2 == 0 ? 0.0F : 12.0F);
    EXPECT_EQ(track.changeCount(Setpoint::Voltage), SetpointTrack::kCapacity);
    const double oldestKept = static_cast<double>(writes - SetpointTrack::kCapacity);
    EXPECT_FALSE(track.at(Setpoint::Voltage, oldestKept - 0.5));
    // The last index must be odd to have written 12 V, which holds as long as kCapacity is even.
    EXPECT_EQ(track.at(Setpoint::Voltage, static_cast<double>(writes - 1)), 12.0F);
}

} // namespace
