/*
 * Keeps a run's readings at two resolutions and answers plot, cursor and energy queries from both.
 * A new reading enters the ring of recent ones; before that, readings too old or too many for the
 * ring are folded, oldest first, into the last bucket or a new one behind it. When the buckets run
 * out, their slots double in width and neighbours merge. Every bucket is therefore no later than
 * anything in the ring, and both are in time order, which the binary searches and the walk from
 * buckets to ring in columns() depend on.
 */
#include "core/monitor/reading_series.h"

#include <algorithm>
#include <cmath>

namespace {

// The ring starts small so that a short run costs little.
constexpr std::size_t kFirstRecentCapacity = 1024;
constexpr std::size_t kFirstBucketReserve = 256;

// Extends a span by one that follows it in time. `first` is left alone because the earlier span
// already holds it, so calling this out of order would leave a wrong `last`.
void widen(SeriesSpan& span, const SeriesSpan& later) {
    span.min = std::min(span.min, later.min);
    span.max = std::max(span.max, later.max);
    span.last = later.last;
}

SeriesSpan spanOf(float value) {
    return {value, value, value, value};
}

// Builds a full span from the two extremes a bucket keeps of the power. A bucket that saw 20 W to
// 60 W enters and leaves the trace at 40 W.
template <typename Bucket> SeriesSpan bucketWatts(const Bucket& bucket) {
    const float middle = (bucket.wattsMin + bucket.wattsMax) / 2.0F;
    return {bucket.wattsMin, bucket.wattsMax, middle, middle};
}

} // namespace

bool ReadingSeries::append(double seconds, double volts, double amps, double watts,
                           SupplyMode mode) {
    return appendReading(seconds, volts, amps, watts, modeBit(mode));
}

bool ReadingSeries::appendReading(double seconds, double volts, double amps, double watts,
                                  ModeSet modes) {
    const float v = static_cast<float>(volts);
    const float a = static_cast<float>(amps);
    const float w = static_cast<float>(watts);
    // The narrowed floats are tested, not the doubles, so a value that is finite as a double but
    // becomes infinite as a float is refused too.
    if (!std::isfinite(seconds) || !std::isfinite(v) || !std::isfinite(a) || !std::isfinite(w)) {
        return false;
    }
    if (m_readings > 0 && seconds < m_newestSeconds) {
        return false;
    }
    // Makes room before the push, which needs a free slot. A reading exactly kRecentSeconds old
    // stays: one arriving at 4000 s folds those before 400 s. After a long silence this may empty
    // the whole ring. The size is tested first because recentAt() divides by the ring's size,
    // which is zero before the first push.
    while (m_recentSize > 0 &&
           (m_recentSize == kRecentCapacity || recentAt(0).seconds < seconds - kRecentSeconds)) {
        foldOldest();
    }
    // A break asked for before the first reading has nothing to separate and is dropped. A refused
    // reading returns earlier, so the pending break waits for the next accepted one.
    pushRecent({seconds, v, a, w, modes, m_breakPending && m_readings > 0});
    if (m_readings == 0) {
        m_firstSeconds = seconds;
    }
    m_newestSeconds = seconds;
    ++m_readings;
    m_breakPending = false;
    return true;
}

void ReadingSeries::breakTrace() {
    m_breakPending = true;
}

void ReadingSeries::clear() {
    // Swapped out rather than cleared, so that the storage goes too.
    std::vector<Recent>().swap(m_recent);
    std::vector<Bucket>().swap(m_buckets);
    m_recentHead = 0;
    m_recentSize = 0;
    m_bucketSeconds = kFirstBucketSeconds;
    m_readings = 0;
    m_firstSeconds = 0.0;
    m_newestSeconds = 0.0;
    m_breakPending = false;
}

// Counts capacity, not size, which is why both vectors are grown by explicit reserves capped at
// their limits.
std::size_t ReadingSeries::memoryBytes() const {
    return sizeof(*this) + m_recent.capacity() * sizeof(Recent) +
           m_buckets.capacity() * sizeof(Bucket);
}

// Expects fewer than kRecentCapacity readings in the ring, which appendReading() ensures by
// folding. At the limit the ring could not grow and the newest reading would overwrite the oldest.
void ReadingSeries::pushRecent(const Recent& reading) {
    if (m_recentSize == m_recent.size()) {
        // Sizes run 1024, 2048 and so on to 32768, then 36000, where the cap cuts the last
        // doubling short.
        const std::size_t grown =
            std::min(std::max(2 * m_recent.size(), kFirstRecentCapacity), kRecentCapacity);
        std::vector<Recent> ring;
        ring.reserve(grown);
        // Copied in time order, not slot by slot: positions are taken modulo the ring's size, so a
        // wrapped ring would be scrambled once that size changes. The oldest reading lands in slot
        // 0.
        for (std::size_t i = 0; i < m_recentSize; ++i) {
            ring.push_back(recentAt(i));
        }
        // The vector's size is the modulus of the ring, so the unused slots must exist as
        // elements; m_recentSize alone tells how many are live.
        ring.resize(grown);
        m_recent.swap(ring);
        m_recentHead = 0;
    }
    m_recent[(m_recentHead + m_recentSize) % m_recent.size()] = reading;
    ++m_recentSize;
}

// The reading is copied into the buckets before the head moves past it. Its slot is not erased,
// only reused by a later push.
void ReadingSeries::foldOldest() {
    addToBuckets(recentAt(0));
    m_recentHead = (m_recentHead + 1) % m_recent.size();
    --m_recentSize;
}

// Readings must arrive here oldest first, since only the last bucket is considered for a merge.
void ReadingSeries::addToBuckets(const Recent& reading) {
    // Slots are found by division and not stored. At a width of 2 s, 6.1 s and 7.2 s both give 3
    // and share the slot from 6 s to 8 s.
    const auto sameSlot = [this](const Bucket& bucket, double seconds) {
        return std::floor(bucket.firstSeconds / m_bucketSeconds) ==
               std::floor(seconds / m_bucketSeconds);
    };
    const auto mergeInto = [&reading](Bucket& bucket) {
        // A break inside one slot is finer than the old part can show; it is dropped.
        bucket.lastSeconds = reading.seconds;
        widen(bucket.volts, spanOf(reading.volts));
        widen(bucket.amps, spanOf(reading.amps));
        bucket.wattsMin = std::min(bucket.wattsMin, reading.watts);
        bucket.wattsMax = std::max(bucket.wattsMax, reading.watts);
        bucket.modes |= reading.modes;
    };
    if (!m_buckets.empty() && sameSlot(m_buckets.back(), reading.seconds)) {
        mergeInto(m_buckets.back());
        return;
    }
    if (m_buckets.size() == kBucketCapacity) {
        widenBuckets();
        // The wider slot may now take the reading: 10.3 s and 11.2 s are apart at a width of 1 s
        // but together at 2 s. If not, widening has still freed at least one place for the new
        // bucket.
        if (sameSlot(m_buckets.back(), reading.seconds)) {
            mergeInto(m_buckets.back());
            return;
        }
    }
    if (m_buckets.size() == m_buckets.capacity()) {
        // Reserved by hand because the vector's own growth could pass kBucketCapacity and break
        // the memory bound.
        m_buckets.reserve(
            std::min(std::max(2 * m_buckets.capacity(), kFirstBucketReserve), kBucketCapacity));
    }
    m_buckets.push_back({reading.seconds, reading.seconds, spanOf(reading.volts),
                         spanOf(reading.amps), reading.watts, reading.watts, reading.modes,
                         reading.breakBefore});
}

void ReadingSeries::widenBuckets() {
    // Slots are aligned to multiples of their width, so two neighbours of one width make exactly
    // one slot of twice the width. Sparse readings (one per slot) may need several doublings.
    do {
        m_bucketSeconds *= 2.0;
        std::size_t kept = 0;
        // Compacts in place: `kept` never exceeds `i`, so no bucket is overwritten before it is
        // read. With the width now 2 s, buckets starting at 4.2, 5.7 and 6.1 s give slots 2, 2 and
        // 3, so the first two merge. The merged bucket keeps the earlier start and break flag; a
        // break between the two is lost.
        for (std::size_t i = 0; i < m_buckets.size(); ++i) {
            const Bucket& bucket = m_buckets[i];
            if (kept > 0 && std::floor(m_buckets[kept - 1].firstSeconds / m_bucketSeconds) ==
                                std::floor(bucket.firstSeconds / m_bucketSeconds)) {
                Bucket& into = m_buckets[kept - 1];
                into.lastSeconds = bucket.lastSeconds;
                widen(into.volts, bucket.volts);
                widen(into.amps, bucket.amps);
                into.wattsMin = std::min(into.wattsMin, bucket.wattsMin);
                into.wattsMax = std::max(into.wattsMax, bucket.wattsMax);
                into.modes |= bucket.modes;
            } else {
                m_buckets[kept++] = bucket;
            }
        }
        m_buckets.resize(kept);
    } while (m_buckets.size() == kBucketCapacity);
}

SeriesColumns ReadingSeries::columns(double t0, double t1, int count) const {
    SeriesColumns result;
    if (count <= 0) {
        return result;
    }
    result.columns.resize(static_cast<std::size_t>(count));
    // Written as a negation so that a NaN bound also ends here. The caller still gets `count`
    // columns, all without data.
    if (!(t1 > t0) || empty()) {
        return result;
    }
    const double perColumn = (t1 - t0) / count;

    bool havePrevious = false;
    SeriesPoint previous;
    bool visited = false;
    // Must be called in time order: it carries the previous entry along to decide what joins what,
    // and widen() relies on the same order.
    const auto visit = [&](double at, double lastSeconds, const SeriesSpan& volts,
                           const SeriesSpan& amps, const SeriesSpan& watts, ModeSet modes,
                           bool breakBefore) {
        // An entry exactly at t1 would fall one past the end. With 50 columns over 0 to 100 s, a
        // reading at 100 s gives 50 and is put in column 49.
        const int index = std::min(count - 1, static_cast<int>((at - t0) / perColumn));
        SeriesColumn& column = result.columns[static_cast<std::size_t>(index)];
        const bool joins = havePrevious && !breakBefore;
        if (!visited) {
            visited = true;
            result.hasLead = joins;
            if (joins) {
                result.lead = previous;
            }
        }
        // Only the first entry of a column decides whether it joins the previous one; a break
        // further inside the column is not recorded.
        if (!column.hasData) {
            column.hasData = true;
            column.joinsPrevious = joins;
            column.volts = volts;
            column.amps = amps;
            column.watts = watts;
            column.modes = modes;
        } else {
            widen(column.volts, volts);
            widen(column.amps, amps);
            widen(column.watts, watts);
            column.modes |= modes;
        }
        havePrevious = true;
        previous = {lastSeconds, volts.last, amps.last, watts.last, modes};
    };

    const auto middle = [](const Bucket& bucket) {
        return (bucket.firstSeconds + bucket.lastSeconds) / 2.0;
    };
    auto bucket = std::partition_point(m_buckets.begin(), m_buckets.end(),
                                       [&](const Bucket& b) { return middle(b) < t0; });
    // The bucket just before the window is not drawn but remembered, as the possible lead of the
    // first entry inside.
    if (bucket != m_buckets.begin()) {
        const Bucket& before = *(bucket - 1);
        havePrevious = true;
        previous = {before.lastSeconds, before.volts.last, before.amps.last,
                    bucketWatts(before).last, before.modes};
    }
    for (; bucket != m_buckets.end(); ++bucket) {
        // The ring holds nothing earlier than this bucket, so it need not be searched.
        if (middle(*bucket) > t1) {
            return result;
        }
        visit(middle(*bucket), bucket->lastSeconds, bucket->volts, bucket->amps,
              bucketWatts(*bucket), bucket->modes, bucket->breakBefore);
    }

    // The first recent reading at or after t0.
    std::size_t low = 0;
    std::size_t high = m_recentSize;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (recentAt(mid).seconds < t0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == m_recentSize) {
        return result;
    }
    // A ring reading before t0 is later than any bucket and replaces it as the previous entry.
    // With none, the last bucket stays the previous entry, so the trace joins across the border
    // between buckets and ring.
    if (low > 0) {
        const Recent& before = recentAt(low - 1);
        havePrevious = true;
        previous = {before.seconds, before.volts, before.amps, before.watts, before.modes};
    }
    // Walk the ring without a division per reading.
    std::size_t slot = (m_recentHead + low) % m_recent.size();
    for (std::size_t i = low; i < m_recentSize; ++i) {
        const Recent& reading = m_recent[slot];
        if (reading.seconds > t1) {
            break;
        }
        visit(reading.seconds, reading.seconds, spanOf(reading.volts), spanOf(reading.amps),
              spanOf(reading.watts), reading.modes, reading.breakBefore);
        if (++slot == m_recent.size()) {
            slot = 0;
        }
    }
    return result;
}

std::optional<SeriesPoint> ReadingSeries::pointAt(double seconds) const {
    if (empty()) {
        return std::nullopt;
    }
    // Without buckets the ring answers for any time, even one before the first reading.
    if (m_recentSize > 0 && (m_buckets.empty() || seconds >= recentAt(0).seconds)) {
        // The first kept reading at or after the time, or the one before it if that is nearer.
        std::size_t low = 0;
        std::size_t high = m_recentSize;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (recentAt(mid).seconds < seconds) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        // Past the newest reading the search ends one beyond the last, and this test comes first
        // so that recentAt() does not wrap round to the oldest. A tie goes to the later reading:
        // between 10 s and 12 s, 10.9 s finds the first and 11 s the second.
        if (low == m_recentSize ||
            (low > 0 && seconds - recentAt(low - 1).seconds < recentAt(low).seconds - seconds)) {
            --low;
        }
        const Recent& r = recentAt(low);
        return SeriesPoint{r.seconds, r.volts, r.amps, r.watts, r.modes};
    }
    auto bucket = std::partition_point(m_buckets.begin(), m_buckets.end(),
                                       [&](const Bucket& b) { return b.lastSeconds < seconds; });
    // A time between the last bucket's end and the oldest ring reading takes the last bucket. The
    // bucket list cannot be empty on this path, so stepping back is valid.
    if (bucket == m_buckets.end()) {
        --bucket;
    }
    return SeriesPoint{bucket->lastSeconds, bucket->volts.last, bucket->amps.last,
                       bucketWatts(*bucket).last, bucket->modes};
}

std::optional<SeriesTotals> ReadingSeries::totals(double t0, double t1) const {
    // With nothing folded, t0 may lie before the first reading; that stretch then counts as
    // unknown.
    if (t1 < t0 || (!m_buckets.empty() && (m_recentSize == 0 || t0 < recentAt(0).seconds)))
        return std::nullopt;
    SeriesTotals totals;
    // The first reading after t0: the pair that ends there is the first that can overlap.
    std::size_t low = 0;
    std::size_t high = m_recentSize;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (recentAt(mid).seconds <= t0)
            low = mid + 1;
        else
            high = mid;
    }
    // Each step looks at the pair ending at `i`, so it starts at 1 even when the first reading is
    // already after t0.
    for (std::size_t i = std::max<std::size_t>(low, 1); i < m_recentSize; ++i) {
        const Recent& a = recentAt(i - 1);
        const Recent& b = recentAt(i);
        if (a.seconds >= t1)
            break;
        const double from = std::max(a.seconds, t0);
        const double to = std::min(b.seconds, t1);
        // A skipped pair adds nothing to knownSeconds and so ends up in the unknown time. Pairs
        // with equal times are skipped here as well, which keeps the division by `span` below from
        // dividing by zero.
        if (b.breakBefore || to <= from)
            continue;
        // The values at the two ends of the overlap, on the straight line from a to b.
        const double span = b.seconds - a.seconds;
        const auto at = [&](float Recent::*value, double t) {
            return a.*value + (b.*value - a.*value) * (t - a.seconds) / span;
        };
        const double hours = (to - from) / 3600.0;
        // With 100 W at 10 s, 200 W at 20 s and a window from 15 s to 20 s, the ends are 150 W and
        // 200 W, so 175 W over 5 s adds about 0.243 Wh.
        totals.wattHours += (at(&Recent::watts, from) + at(&Recent::watts, to)) / 2.0 * hours;
        totals.ampHours += (at(&Recent::amps, from) + at(&Recent::amps, to)) / 2.0 * hours;
        totals.knownSeconds += to - from;
    }
    // Unknown time is what remains of the window; the floor at zero absorbs rounding in the summed
    // intervals.
    totals.unknownSeconds = std::max(0.0, (t1 - t0) - totals.knownSeconds);
    return totals;
}
