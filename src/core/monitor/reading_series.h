#pragma once

#include "core/protocol/supply_mode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One quantity (V or I) over a stretch of time: its extremes, and its first and last values so
// that a trace can be joined from one stretch to the next.
struct SeriesSpan {
    float min = 0.0F;
    float max = 0.0F;
    float first = 0.0F;
    float last = 0.0F;
};

// The modes seen in a stretch, one bit each (modeBit()); 0 where the mode is not known.
using ModeSet = std::uint8_t;
constexpr ModeSet modeBit(SupplyMode mode) {
    return static_cast<ModeSet>(1U << static_cast<unsigned>(mode));
}

// What one pixel column of the plot covers.
struct SeriesColumn {
    bool hasData = false;
    // The column's first reading follows the reading before it (in an earlier column, or before
    // the window: see SeriesColumns::lead) without a break, so the trace joins the two.
    bool joinsPrevious = false;
    SeriesSpan volts;
    SeriesSpan amps;
    SeriesSpan watts;
    ModeSet modes = 0;
};

// A reading as the plot places it.
struct SeriesPoint {
    double seconds = 0.0;
    float volts = 0.0F;
    float amps = 0.0F;
    float watts = 0.0F;
    ModeSet modes = 0;
};

// What the output delivered between two moments, from the readings kept as they came: energy and
// charge by the trapezoid rule between consecutive readings (cut at the two moments), never
// across a break. The time between readings that a break separates, or outside the readings, is
// not bridged: it is counted as unknown.
struct SeriesTotals {
    double wattHours = 0.0;
    double ampHours = 0.0;
    double knownSeconds = 0.0;
    double unknownSeconds = 0.0;
};

struct SeriesColumns {
    std::vector<SeriesColumn> columns;
    // The last reading before the window, when the window's first reading joins it: the trace
    // comes in from the left edge instead of starting in the middle of the plot.
    bool hasLead = false;
    SeriesPoint lead;
};

// The output's V, I and P (and its mode) over one monitor run, as the live plot draws them. Each
// reading is stamped with its seconds since the run began on a monotonic clock. A poll that gave no
// reading adds nothing; the owner calls breakTrace() so that the plot leaves a gap there instead of
// joining the readings on either side.
//
// Memory stays bounded however long the run: the last hour (and at most kRecentCapacity readings)
// is kept as it came; older readings are folded into at most kBucketCapacity buckets, slots of one
// power-of-two width in seconds that each keep the extremes of V and I (a one-reading spike
// survives) and their first and last values (of P only the extremes: its first and last are
// their middle), and the modes seen. When the buckets run out, the width doubles and
// neighbours merge, so the old part always has about the resolution of a plot of the whole run.
// memoryBytes() never exceeds memoryBound(): 1 388 392 bytes on a 64-bit build.
//
// Not thread-safe: the owner appends and the plot reads on the same (UI) thread.
class ReadingSeries {
public:
    static constexpr double kRecentSeconds = 3600.0;
    static constexpr std::size_t kRecentCapacity = 36000;
    static constexpr std::size_t kBucketCapacity = 8192;
    static constexpr double kFirstBucketSeconds = 1.0;

    // Adds a reading. False, with nothing added, when a value is not finite or the time lies
    // before the newest reading's (the clock never goes back; equal times are kept).
    bool append(double seconds, double volts, double amps, double watts, SupplyMode mode);
    // A reading of unknown mode whose power is volts times amperes.
    bool append(double seconds, double volts, double amps) {
        return appendReading(seconds, volts, amps, volts * amps, 0);
    }
    // The next reading does not join the one before (a missed poll, polling stopped).
    void breakTrace();
    // Forgets everything, for a new run.
    void clear();

    bool empty() const { return m_readings == 0; }
    // Readings appended since the last clear(), whether kept as they came or in buckets.
    std::size_t readingCount() const { return m_readings; }
    // Meaningful only when not empty.
    double firstSeconds() const { return m_firstSeconds; }
    double newestSeconds() const { return m_newestSeconds; }

    std::size_t recentCount() const { return m_recentSize; }
    std::size_t bucketCount() const { return m_buckets.size(); }
    double bucketSeconds() const { return m_bucketSeconds; }
    // What the series holds now, storage reserved included.
    std::size_t memoryBytes() const;
    static constexpr std::size_t memoryBound();

    // The window [t0, t1] cut into `count` equal columns, each with the extremes and the first and
    // last values of the readings in it; a bucket counts in the column of its middle. Costs one
    // pass over what lies in the window, a few ten thousand entries at most.
    SeriesColumns columns(double t0, double t1, int count) const;

    // The reading nearest to a time, as the series keeps it (in the old part, the bucket that
    // holds the time or lies nearest, with its last values); none while empty.
    std::optional<SeriesPoint> pointAt(double seconds) const;

    // The totals over [t0, t1]; none when part of it lies in the folded past (only extremes are
    // kept there) or t1 < t0.
    std::optional<SeriesTotals> totals(double t0, double t1) const;

private:
    struct Recent {
        double seconds;
        float volts;
        float amps;
        float watts;
        ModeSet modes;
        bool breakBefore;
    };
    struct Bucket {
        double firstSeconds;
        double lastSeconds;
        SeriesSpan volts;
        SeriesSpan amps;
        float wattsMin;
        float wattsMax;
        ModeSet modes;
        bool breakBefore;
    };

    bool appendReading(double seconds, double volts, double amps, double watts, ModeSet modes);
    const Recent& recentAt(std::size_t index) const {
        return m_recent[(m_recentHead + index) % m_recent.size()];
    }
    void pushRecent(const Recent& reading);
    void foldOldest();
    void addToBuckets(const Recent& reading);
    void widenBuckets();

    // A ring of readings, oldest at m_recentHead; it grows up to kRecentCapacity.
    std::vector<Recent> m_recent;
    std::size_t m_recentHead = 0;
    std::size_t m_recentSize = 0;
    // Older readings, oldest first, never more than kBucketCapacity.
    std::vector<Bucket> m_buckets;
    double m_bucketSeconds = kFirstBucketSeconds;

    std::size_t m_readings = 0;
    double m_firstSeconds = 0.0;
    double m_newestSeconds = 0.0;
    bool m_breakPending = false;
};

constexpr std::size_t ReadingSeries::memoryBound() {
    return sizeof(ReadingSeries) + kRecentCapacity * sizeof(Recent) +
           kBucketCapacity * sizeof(Bucket);
}
