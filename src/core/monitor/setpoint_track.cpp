/*
 * Keeps, for each setpoint, a time-ordered list of changes in which an empty value means unknown.
 * All writing goes through push, which keeps times from falling and neighbouring values different;
 * stretches and at rely on that order for their binary searches.
 */
#include "core/monitor/setpoint_track.h"

#include <algorithm>

void SetpointTrack::push(Setpoint setpoint, double seconds, std::optional<float> value) {
    Changes& changes = track(setpoint);
    if (!changes.empty()) {
        Change& newest = changes.back();
        seconds = std::max(seconds, newest.seconds);
        if (newest.value == value)
            return;
        // Two changes at one moment: the later one is what held from then on.
        if (newest.seconds == seconds) {
            newest.value = value;
            // Replacing the value may make it equal to the one before: 5 V at 0 s, 6 V at 10 s,
            // then 5 V again at 10 s leaves just the first change.
            if (changes.size() >= 2 && changes[changes.size() - 2].value == value)
                changes.pop_back();
            return;
        }
    } else if (!value) {
        return; // unknown from the start already
    }
    changes.push_back({seconds, value});
    if (changes.size() > kCapacity)
        changes.pop_front();
}

void SetpointTrack::set(Setpoint setpoint, double seconds, float value) {
    push(setpoint, seconds, value);
}

void SetpointTrack::forget(Setpoint setpoint, double seconds) {
    push(setpoint, seconds, std::nullopt);
}

void SetpointTrack::forgetAll(double seconds) {
    for (const Setpoint setpoint : kAllSetpoints)
        forget(setpoint, seconds);
}

void SetpointTrack::clear() {
    for (Changes& changes : m_changes)
        changes.clear();
}

std::vector<SetpointStretch> SetpointTrack::stretches(Setpoint setpoint, double t0, double t1,
                                                      double until) const {
    std::vector<SetpointStretch> result;
    const Changes& changes = track(setpoint);
    // The first change that ends after t0: the one before the first change past t0.
    auto it = std::upper_bound(changes.begin(), changes.end(), t0,
                               [](double t, const Change& change) { return t < change.seconds; });
    // Step back to the change already in force at t0; without it the window would start blank
    // until the next change.
    if (it != changes.begin())
        --it;
    for (; it != changes.end() && it->seconds <= t1; ++it) {
        if (!it->value)
            continue;
        const auto next = std::next(it);
        const double end = std::min(next == changes.end() ? until : next->seconds, until);
        const double from = std::max(it->seconds, t0);
        const double to = std::min(end, t1);
        // With 5 V from 0 s, 6 V from 10 s, a window of 4 to 12 s and `until` 11, this gives 4 to
        // 10 s at 5 V and 10 to 11 s at 6 V. A change exactly at t1 may give a stretch of no
        // length.
        if (to >= from && end > t0)
            result.push_back({from, to, *it->value});
    }
    return result;
}

std::optional<float> SetpointTrack::at(Setpoint setpoint, double seconds) const {
    const Changes& changes = track(setpoint);
    auto it = std::upper_bound(changes.begin(), changes.end(), seconds,
                               [](double t, const Change& change) { return t < change.seconds; });
    if (it == changes.begin())
        return std::nullopt;
    return std::prev(it)->value;
}
