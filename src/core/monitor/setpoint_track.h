#pragma once

#include "core/protocol/setpoint.h"

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// A stretch of a run during which a setpoint held one known value.
struct SetpointStretch {
    double from = 0.0;
    double to = 0.0;
    float value = 0.0F;

    bool operator==(const SetpointStretch&) const = default;
};

// What the setpoints were over a monitor run, as far as the program knows: each change with its
// seconds since the run began, and the moments from which a value stopped being known (the port
// closed: a hand on the supply's own keys may change it meanwhile). The plot draws them as steps
// beside the readings.
//
// Bounded: each setpoint keeps its kCapacity newest changes; older ones are forgotten, so a
// power cycle repeated all weekend costs no more than a few ten kilobytes.
class SetpointTrack {
public:
    static constexpr std::size_t kCapacity = 4096;

    // The setpoint holds this value from `seconds` on. A time before the newest change's is taken
    // as that time: the track never goes back.
    void set(Setpoint setpoint, double seconds, float value);
    // From `seconds` on, the value is not known.
    void forget(Setpoint setpoint, double seconds);
    void forgetAll(double seconds);
    void clear();

    // The stretches that overlap [t0, t1], oldest first, each cut to the window; the last known
    // value lasts until `until` (the newest reading), not beyond it.
    std::vector<SetpointStretch> stretches(Setpoint setpoint, double t0, double t1,
                                           double until) const;
    // The value at a moment, when it was known then.
    std::optional<float> at(Setpoint setpoint, double seconds) const;
    std::size_t changeCount(Setpoint setpoint) const { return track(setpoint).size(); }

private:
    struct Change {
        double seconds;
        std::optional<float> value;
    };
    using Changes = std::deque<Change>;

    void push(Setpoint setpoint, double seconds, std::optional<float> value);
    Changes& track(Setpoint setpoint) { return m_changes[static_cast<std::size_t>(setpoint)]; }
    const Changes& track(Setpoint setpoint) const {
        return m_changes[static_cast<std::size_t>(setpoint)];
    }

    std::array<Changes, kAllSetpoints.size()> m_changes;
};
