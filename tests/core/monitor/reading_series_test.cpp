// The plot's series: columns of extremes over a window, breaks, thinning of old readings and the
// bound on memory.

#include "core/monitor/reading_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace {

// Ten readings one second apart, with a missed poll between the sixth and the seventh.
constexpr double kVolts[] = {5, 7, 3, 6, 6, 2, 9, 4, 4, 8};
// An index into kVolts, which is also a time in seconds: the trace is cut between 5 s and 6 s.
constexpr int kBreakBefore = 6;

// The current falls as the voltage rises, so its extremes come from other readings than the
// voltage's.
float ampsFor(double volts) {
    // The same formula as in tenReadings, worked out in double and then narrowed, so exact
    // comparison holds. 9 V gives 0.1 A and 2 V gives 0.8 A.
    return static_cast<float>((10.0 - volts) / 10.0);
}

ReadingSeries tenReadings() {
    ReadingSeries series;
    for (int t = 0; t < 10; ++t) {
        if (t == kBreakBefore) {
            // The break is set before the append because it applies to the next reading: reading 6
            // is the one that does not join its predecessor.
            series.breakTrace();
        }
        series.append(t, kVolts[t], (10.0 - kVolts[t]) / 10.0);
    }
    return series;
}

// Holds volts only, as the expected amperes follow from them through ampsFor. joins tells whether
// a line is drawn from the data before this column to its first reading.
struct Expected {
    bool hasData;
    bool joins;
    float min, max, first, last; // volts
};
constexpr Expected kEmpty{false, false, 0, 0, 0, 0};

// The window from t0 to t1 is cut into count columns of equal width. lead is the reading just
// before the window from which a line enters it, if there is one. Its amps are left at 0 in the
// cases, since the test derives them from the volts.
struct ColumnsCase {
    const char* name;
    double t0, t1;
    int count;
    std::vector<Expected> columns;
    std::optional<SeriesPoint> lead;
};

// GoogleTest finds this overload by its name and argument type, and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const ColumnsCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingSeriesColumns : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(ReadingSeriesColumns, MatchTheReadings) {
    const ColumnsCase& c = GetParam();
    const SeriesColumns result = tenReadings().columns(c.t0, c.t1, c.count);
    ASSERT_EQ(result.columns.size(), c.columns.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
        SCOPED_TRACE("column " + std::to_string(i));
        const Expected& want = c.columns[i];
        const SeriesColumn& got = result.columns[i];
        ASSERT_EQ(got.hasData, want.hasData);
        // An empty column promises nothing about its other fields, so they are not compared.
        if (!want.hasData) {
            continue;
        }
        EXPECT_EQ(got.joinsPrevious, want.joins);
        EXPECT_EQ(got.volts.min, want.min);
        EXPECT_EQ(got.volts.max, want.max);
        EXPECT_EQ(got.volts.first, want.first);
        EXPECT_EQ(got.volts.last, want.last);
        // The current falls as the voltage rises, so the lowest current belongs to the highest
        // voltage. A column of 3 V and 6 V has 0.4 A as its minimum and 0.7 A as its maximum.
        // First and last keep their places.
        EXPECT_EQ(got.amps.min, ampsFor(want.max));
        EXPECT_EQ(got.amps.max, ampsFor(want.min));
        EXPECT_EQ(got.amps.first, ampsFor(want.first));
        EXPECT_EQ(got.amps.last, ampsFor(want.last));
    }
    ASSERT_EQ(result.hasLead, c.lead.has_value());
    if (c.lead) {
        EXPECT_EQ(result.lead.seconds, c.lead->seconds);
        EXPECT_EQ(result.lead.volts, c.lead->volts);
        EXPECT_EQ(result.lead.amps, ampsFor(c.lead->volts));
    }
}

// For 20 columns over 10 s, each 0.5 s wide: the reading at t falls in column 2t and column 2t + 1
// is empty. An empty column does not cut the trace, so the next reading still joins across it.
std::vector<Expected> onePerColumnWithEmptyBetween() {
    std::vector<Expected> columns;
    for (int t = 0; t < 10; ++t) {
        const float v = static_cast<float>(kVolts[t]);
        columns.push_back({true, t != 0 && t != kBreakBefore, v, v, v, v});
        columns.push_back(kEmpty);
    }
    return columns;
}

// A reading on the border of two columns belongs to the right one: with 2 s columns, the reading
// at 2 s opens the second. The window's own right edge is the exception: over 0 to 9 s in three
// columns, the reading at 9 s counts in the last, which ends at 8 V. A lead is given when the
// window starts inside a joined trace, and neither across a break nor for a window that holds no
// readings.
INSTANTIATE_TEST_SUITE_P(
    Windows, ReadingSeriesColumns,
    ::testing::Values(
        ColumnsCase{"TwoReadingsPerColumn",
                    0,
                    10,
                    5,
                    {{true, false, 5, 7, 5, 7},
                     {true, true, 3, 6, 3, 6},
                     {true, true, 2, 6, 6, 2},
                     {true, false, 4, 9, 9, 4}, // the break lies before this column's first
                     {true, true, 4, 8, 4, 8}},
                    std::nullopt},
        ColumnsCase{"NarrowColumnsLeaveEmptyOnesBetween", 0, 10, 20, onePerColumnWithEmptyBetween(),
                    std::nullopt},
        ColumnsCase{
            "LastReadingOnTheRightEdge",
            0,
            9,
            3,
            {{true, false, 3, 7, 5, 3}, {true, true, 2, 6, 6, 2}, {true, false, 4, 9, 9, 8}},
            std::nullopt},
        ColumnsCase{"WindowStartsBeforeTheRun",
                    -10,
                    10,
                    4,
                    // A break inside a column does not cut the column's own span.
                    {kEmpty, kEmpty, {true, false, 3, 7, 5, 6}, {true, true, 2, 9, 2, 8}},
                    std::nullopt},
        ColumnsCase{"WindowEndsAfterTheNewest",
                    5,
                    25,
                    4,
                    {{true, true, 2, 9, 2, 8}, kEmpty, kEmpty, kEmpty},
                    SeriesPoint{4, 6, 0}},
        ColumnsCase{"WindowInsideTheRun",
                    2.5,
                    6.5,
                    2,
                    {{true, true, 6, 6, 6, 6}, {true, true, 2, 9, 2, 9}},
                    SeriesPoint{2, 3, 0}},
        ColumnsCase{"WindowRightAfterABreak",
                    5.5,
                    7.5,
                    2,
                    // The reading before the window is across the break: no line in.
                    {{true, false, 9, 9, 9, 9}, {true, true, 4, 4, 4, 4}},
                    std::nullopt},
        ColumnsCase{"WindowAfterTheRun", 20, 30, 3, {kEmpty, kEmpty, kEmpty}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingSeries, DegenerateQueriesGiveEmptyColumns) {
    const ReadingSeries series = tenReadings();
    // With no columns asked for, or a negative number, the result is an empty list.
    EXPECT_TRUE(series.columns(0, 10, 0).columns.empty());
    EXPECT_TRUE(series.columns(0, 10, -3).columns.empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty, reversed or NaN window still gives the number of columns asked for, all without
    // data, so a caller may index them without checking the window first.
    for (const auto& [t0, t1] : {std::pair{5.0, 5.0}, {6.0, 2.0}, {nan, 10.0}, {0.0, nan}}) {
        const SeriesColumns result = series.columns(t0, t1, 4);
        ASSERT_EQ(result.columns.size(), 4u);
        for (const SeriesColumn& column : result.columns) {
            EXPECT_FALSE(column.hasData) << t0 << ".." << t1;
        }
        EXPECT_FALSE(result.hasLead);
    }
    const SeriesColumns none = ReadingSeries().columns(0, 10, 2);
    EXPECT_FALSE(none.columns[0].hasData || none.columns[1].hasData);
}

TEST(ReadingSeries, TimeNeverGoesBack) {
    ReadingSeries series;
    EXPECT_TRUE(series.append(5.0, 12, 1));
    EXPECT_FALSE(series.append(4.999, 13, 1));
    // Equal times are accepted and only an earlier one is refused. The refused reading is not
    // counted either, so three remain.
    EXPECT_TRUE(series.append(5.0, 14, 1)); // two readings in one clock tick
    EXPECT_TRUE(series.append(6.0, 15, 1));
    EXPECT_EQ(series.readingCount(), 3u);
    EXPECT_EQ(series.firstSeconds(), 5.0);
    EXPECT_EQ(series.newestSeconds(), 6.0);

    // Both readings at 5.0 s fall in this column. The last value is 14 V, which shows that
    // readings with equal times keep their order of arrival.
    const SeriesColumn both = series.columns(4.5, 5.5, 1).columns[0];
    EXPECT_EQ(both.volts.min, 12.0F);
    EXPECT_EQ(both.volts.max, 14.0F);
    EXPECT_EQ(both.volts.last, 14.0F);

    // Clearing must also forget the newest time, or 1.0 s would be refused for lying before 6.0 s.
    series.clear();
    EXPECT_TRUE(series.empty());
    EXPECT_TRUE(series.append(1.0, 12, 1)); // a new run starts its own clock
    EXPECT_EQ(series.firstSeconds(), 1.0);
}

TEST(ReadingSeries, ValuesThatAreNoNumberAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ReadingSeries series;
    EXPECT_FALSE(series.append(nan, 1, 1));
    EXPECT_FALSE(series.append(inf, 1, 1));
    EXPECT_FALSE(series.append(1, nan, 1));
    EXPECT_FALSE(series.append(1, 1, -inf));
    // 1e39 is a finite double, but the largest float is about 3.4e38. A check for finite doubles
    // alone would let it through.
    EXPECT_FALSE(series.append(1, 1e39, 1)); // beyond what the series keeps
    EXPECT_TRUE(series.empty());
}

// A break marks the next reading, so several in a row come to one mark, and one before the first
// reading has nothing to cut. With one reading per column, only the second is cut from its
// predecessor and the third joins again.
TEST(ReadingSeries, ABreakBeforeTheFirstReadingOrTwiceIsOneBreak) {
    ReadingSeries series;
    series.breakTrace();
    series.append(0, 1, 1);
    series.breakTrace();
    series.breakTrace();
    series.append(1, 2, 1);
    series.append(2, 3, 1);
    const SeriesColumns result = series.columns(0, 3, 3);
    EXPECT_FALSE(result.columns[0].joinsPrevious);
    EXPECT_FALSE(result.columns[1].joinsPrevious);
    EXPECT_TRUE(result.columns[2].joinsPrevious);
}

// A run at 10 Hz, readings at whole tenths of a second (exact, however long the run).
class TenHertzRun : public ::testing::Test {
protected:
    static constexpr double kHz = 10.0;
    static constexpr float kVolts = 12.0F;
    static constexpr float kAmps = 1.5F;

    // Appends readings [from, to) of the run, volts and amps steady unless `at` says otherwise.
    template <typename Special> void run(long long from, long long to, Special special) {
        for (long long k = from; k < to; ++k) {
            float volts = kVolts;
            float amps = kAmps;
            // Called once the steady values are set. It takes them by reference and changes only
            // the readings it picks out.
            special(k, volts, amps);
            // A failed ASSERT leaves only this function, so the test body that called run goes on.
            ASSERT_TRUE(series.append(static_cast<double>(k) / kHz, volts, amps));
        }
    }
    void run(long long from, long long to) {
        run(from, to, [](long long, float&, float&) {});
    }
    // Rounds instead of truncating, since the product may come out a hair below a whole number and
    // the cast would then give the reading before it.
    static long long readingAt(double seconds) { return std::llround(seconds * kHz); }

    ReadingSeries series;
};

TEST_F(TenHertzRun, TwentyFourHoursStayWithinTheBound) {
    // 24 h at 10 Hz are 864,000 readings, far more than the series keeps one by one.
    const long long day = readingAt(24 * 3600.0);
    run(0, day);

    // The count covers every reading accepted, also those that now exist only as part of a bucket.
    EXPECT_EQ(series.readingCount(), static_cast<std::size_t>(day));
    // The last hour as it came, everything older in buckets.
    EXPECT_GE(series.recentCount(), ReadingSeries::kRecentCapacity - 10);
    // The capacity is the hard limit. The check before it allows for 10 readings less, which is
    // one second of this run.
    EXPECT_LE(series.recentCount(), ReadingSeries::kRecentCapacity);
    EXPECT_GT(series.bucketCount(), 0u);
    EXPECT_LE(series.bucketCount(), ReadingSeries::kBucketCapacity);
    EXPECT_LE(series.memoryBytes(), ReadingSeries::memoryBound());
    EXPECT_LE(ReadingSeries::memoryBound(), 1'400'000u);
    // 23 hours in 8192 buckets: about 10 s each, fine enough for any plot of the day.
    EXPECT_LE(series.bucketSeconds(), 16.0);

    // The recent hour still gives every reading back: one per column.
    const double newest = series.newestSeconds();
    // Ten seconds in 100 columns of 0.1 s. The shift of 0.05 s puts each reading in the middle of
    // its column, so rounding cannot move one into its neighbour and leave a column empty.
    const SeriesColumns last = series.columns(newest - 9.95, newest + 0.05, 100);
    for (const SeriesColumn& column : last.columns) {
        ASSERT_TRUE(column.hasData);
        // This holds for the first column too, because the trace began long before the window.
        EXPECT_TRUE(column.joinsPrevious);
        EXPECT_EQ(column.volts.min, kVolts);
    }
}

TEST_F(TenHertzRun, MemoryStaysBoundedForSparseAndForBurstingReadings) {
    // A year of polls once a minute: buckets of single readings must still merge.
    ReadingSeries yearly;
    // 525,600 readings one minute apart. Short buckets would hold a single reading each, so the
    // bound holds only if buckets are made longer until several fit in one.
    for (int minute = 0; minute < 365 * 24 * 60; ++minute) {
        ASSERT_TRUE(yearly.append(minute * 60.0, 5, 0.5));
    }
    EXPECT_LE(yearly.bucketCount(), ReadingSeries::kBucketCapacity);
    EXPECT_LE(yearly.memoryBytes(), ReadingSeries::memoryBound());

    // Far more than 10 readings a second: the recent part holds no more than its capacity.
    ReadingSeries burst;
    // 200,000 readings in 20 s. All are less than an hour old, so a limit by age alone would keep
    // every one of them. The limit by count must take over.
    for (int i = 0; i < 200'000; ++i) {
        ASSERT_TRUE(burst.append(i * 1e-4, 5, 0.5));
    }
    EXPECT_EQ(burst.recentCount(), ReadingSeries::kRecentCapacity);
    EXPECT_LE(burst.memoryBytes(), ReadingSeries::memoryBound());
    EXPECT_EQ(burst.readingCount(), 200'000u);
}

TEST_F(TenHertzRun, ThinningKeepsOneReadingSpikesAndDips) {
    const double voltsSpikeAt = 1000.3;
    const double voltsDipAt = 20000.0;
    const double ampsDipAt = 50000.7;
    run(0, readingAt(24 * 3600.0), [&](long long k, float& volts, float& amps) {
        // Readings are matched by their whole number rather than by time in seconds, so each
        // change hits exactly one reading.
        if (k == readingAt(voltsSpikeAt)) {
            volts = 30.0F;
        } else if (k == readingAt(voltsDipAt)) {
            volts = -1.0F;
        } else if (k == readingAt(ampsDipAt)) {
            amps = 0.0F;
        }
    });
    ASSERT_GT(series.bucketSeconds(), ReadingSeries::kFirstBucketSeconds); // merged many times

    const int width = 800;
    const double t1 = series.newestSeconds();
    const SeriesColumns all = series.columns(0, t1, width);
    // The window starts at 0, so the cast gives the column's number. Columns are about 108 s wide:
    // 1000.3 s is in column 9, 20000 s in 185 and 50000.7 s in 462.
    const auto columnOf = [&](double seconds) { return static_cast<int>(seconds / t1 * width); };
    std::vector<int> spikes, voltsDips, ampsDips;
    for (int i = 0; i < width; ++i) {
        const SeriesColumn& column = all.columns[static_cast<std::size_t>(i)];
        ASSERT_TRUE(column.hasData) << i;
        // Any value off the steady one is noted, and it must be the exact spike. An average over a
        // bucket would give something between 12 V and 30 V and fail here.
        if (column.volts.max != kVolts) {
            spikes.push_back(i);
            EXPECT_EQ(column.volts.max, 30.0F);
        }
        if (column.volts.min != kVolts) {
            voltsDips.push_back(i);
            EXPECT_EQ(column.volts.min, -1.0F);
        }
        if (column.amps.min != kAmps) {
            ampsDips.push_back(i);
            EXPECT_EQ(column.amps.min, 0.0F);
        }
        // The current only ever dips, so thinning must leave its maximum untouched in each column.
        EXPECT_EQ(column.amps.max, kAmps);
    }
    // Each in exactly one column: where it happened, or next to it when its bucket straddles.
    ASSERT_EQ(spikes.size(), 1u);
    // One column of tolerance is needed because a bucket spans several seconds and may lie across
    // a border. The spike at 50000.7 s, for one, is only about 3 s from the end of its column.
    EXPECT_NEAR(spikes[0], columnOf(voltsSpikeAt), 1);
    ASSERT_EQ(voltsDips.size(), 1u);
    EXPECT_NEAR(voltsDips[0], columnOf(voltsDipAt), 1);
    ASSERT_EQ(ampsDips.size(), 1u);
    EXPECT_NEAR(ampsDips[0], columnOf(ampsDipAt), 1);
}

TEST_F(TenHertzRun, AGapStaysAGapAfterThinning) {
    // Polling stops after an hour and starts again ten minutes later; three hours in all.
    const double stopAt = 3600.0;
    const double restartAt = 4200.0;
    run(0, readingAt(stopAt));
    // Silence alone does not cut the trace. The caller has to mark the break, and it must outlast
    // the merging of readings into buckets.
    series.breakTrace();
    run(readingAt(restartAt), readingAt(3 * 3600.0));
    // These two checks make sure that part of the run really has been thinned. Without that, the
    // test would say nothing about buckets.
    ASSERT_GT(series.bucketCount(), 0u);
    ASSERT_LT(series.recentCount(), series.readingCount());

    const int width = 800;
    const double t1 = series.newestSeconds();
    const SeriesColumns all = series.columns(0, t1, width);
    // About 13.5 s, so the gap of ten minutes covers some 44 columns.
    const double perColumn = t1 / width;
    int firstAfter = -1;
    for (int i = 0; i < width; ++i) {
        const SeriesColumn& column = all.columns[static_cast<std::size_t>(i)];
        const double from = i * perColumn;
        const double to = from + perColumn;
        // Columns at least one column's width away from the gap must have data, and those as far
        // inside it must be empty. The few at its edges are left unchecked, since a bucket there
        // may reach over a border.
        if (to <= stopAt - perColumn || from >= restartAt + perColumn) {
            EXPECT_TRUE(column.hasData) << i;
        }
        if (from >= stopAt + perColumn && to <= restartAt - perColumn) {
            EXPECT_FALSE(column.hasData) << i;
        }
        // Finds the first column with data that starts after the stop, which is where the trace
        // begins again.
        if (column.hasData && from >= stopAt && firstAfter < 0) {
            firstAfter = i;
        }
    }
    ASSERT_GE(firstAfter, 0);
    for (int i = 1; i < width; ++i) {
        const SeriesColumn& column = all.columns[static_cast<std::size_t>(i)];
        if (column.hasData) {
            // Exactly one column may fail to join, the first after the gap. Column 0 is left out
            // of the loop, as it has nothing before it.
            EXPECT_EQ(column.joinsPrevious, i != firstAfter) << i;
        }
    }
}

} // namespace

namespace {

// 12 V at 2 A (24 W) every second for a minute, a break, then 6 V at 1 A.
ReadingSeries twoLoads() {
    // Leaves no readings between 60 s and 70 s, with a break there, so those ten seconds belong to
    // neither load.
    ReadingSeries series;
    for (int t = 0; t <= 60; ++t)
        series.append(t, 12.0, 2.0);
    series.breakTrace();
    for (int t = 70; t <= 100; ++t)
        series.append(t, 6.0, 1.0);
    return series;
}

} // namespace

TEST(ReadingSeriesTotals, TrapezoidBetweenTwoMomentsNeverAcrossABreak) {
    const ReadingSeries series = twoLoads();
    struct Case {
        double t0, t1;
        double wattHours, ampHours, knownSeconds;
    };
    // The energies are watts times seconds over 3600. From 50 s to 80 s, 10 s at 24 W and 10 s at
    // 6 W make 300 Ws, and the 10 s between them add nothing.
    const Case cases[] = {
        {0.0, 60.0, 24.0 * 60 / 3600, 2.0 * 60 / 3600, 60.0},
        // Cut in the middle of a pair of readings.
        {10.5, 20.25, 24.0 * 9.75 / 3600, 2.0 * 9.75 / 3600, 9.75},
        // Across the break: 60..70 is unknown, not bridged.
        {50.0, 80.0, (24.0 * 10 + 6.0 * 10) / 3600, (2.0 * 10 + 1.0 * 10) / 3600, 20.0},
        // Beyond the newest reading: unknown too.
        {90.0, 130.0, 6.0 * 10 / 3600, 1.0 * 10 / 3600, 10.0},
        {30.0, 30.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto totals = series.totals(c.t0, c.t1);
        ASSERT_TRUE(totals) << c.t0;
        EXPECT_NEAR(totals->wattHours, c.wattHours, 1e-9) << c.t0;
        EXPECT_NEAR(totals->ampHours, c.ampHours, 1e-9) << c.t0;
        EXPECT_NEAR(totals->knownSeconds, c.knownSeconds, 1e-9) << c.t0;
        // Known and unknown time must add up to the whole window: from 90 s to 130 s, 10 s are
        // known and 30 s unknown.
        EXPECT_NEAR(totals->unknownSeconds, (c.t1 - c.t0) - c.knownSeconds, 1e-9) << c.t0;
    }
    // A reversed window has no totals at all, unlike the empty one at 30 s, which has totals of
    // zero.
    EXPECT_FALSE(series.totals(20.0, 10.0));

    // A ramp: the trapezoid is exact for a straight line.
    ReadingSeries ramp;
    // Power rises from 0 to 10 W, so the whole ramp is 10 * 10 / 2 = 50 Ws. From 2.5 s to 7.5 s it
    // averages 5 W over 5 s, 25 Ws, which comes out only if the power at both cuts is
    // interpolated.
    for (int t = 0; t <= 10; ++t)
        ramp.append(t, t, 1.0); // P = t watts
    EXPECT_NEAR(ramp.totals(0.0, 10.0)->wattHours, 50.0 / 3600, 1e-12);
    EXPECT_NEAR(ramp.totals(2.5, 7.5)->wattHours, 25.0 / 3600, 1e-12);
}

TEST_F(TenHertzRun, TotalsOnlyWhereReadingsAreKeptAsTheyCame) {
    // Two hours of readings, the last at 7199.9 s. The older ones have gone into buckets and the
    // latest are still kept singly.
    for (int k = 0; k < 2 * 36000; ++k)
        series.append(k / 10.0, 5.0, 1.0);
    ASSERT_GT(series.bucketCount(), 0U);
    // A window that reaches into the buckets gives no totals rather than an estimate, so callers
    // must be ready for an empty result.
    EXPECT_FALSE(series.totals(0.0, 7199.9));
    const auto lastHalfHour = series.totals(7199.9 - 1800.0, 7199.9);
    ASSERT_TRUE(lastHalfHour);
    // 1 A for 1800 s is 0.5 Ah. This window lies wholly among the readings still kept singly.
    EXPECT_NEAR(lastHalfHour->ampHours, 0.5, 1e-6);
}
