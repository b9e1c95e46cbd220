// Moments as wall-clock text: ISO 8601 with the zone's offset, in fixed zones and in the system's
// zone with its daylight saving time.
#include "core/text/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;

// So many milliseconds after the start of 1970, UTC.
WallTime moment(std::int64_t unixMs) {
    return WallTime(milliseconds(unixMs));
}

constexpr std::int64_t kBeforeSummerTime = 1711846799999; // 2024-03-31T00:59:59.999Z
constexpr std::int64_t kSummerTime = 1711846800000;       // 2024-03-31T01:00:00.000Z

TEST(LocalTime, FixedOffsets) {
    EXPECT_EQ(isoTimestamp(fixedOffsetTimeOf(moment(kBeforeSummerTime), 0)),
              "2024-03-31T00:59:59.999+00:00");
    EXPECT_EQ(isoTimestamp(fixedOffsetTimeOf(moment(kBeforeSummerTime), 120)),
              "2024-03-31T02:59:59.999+02:00");
    EXPECT_EQ(isoTimestamp(fixedOffsetTimeOf(moment(kBeforeSummerTime), -5 * 60)),
              "2024-03-30T19:59:59.999-05:00");
    EXPECT_EQ(isoTimestamp(fixedOffsetTimeOf(moment(kBeforeSummerTime), 5 * 60 + 45)),
              "2024-03-31T06:44:59.999+05:45");
    EXPECT_EQ(isoTimestamp(fixedOffsetTimeOf(moment(-1), 0)), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(isoTimestamp(fixedOffsetTimeOf(moment(951782400000), 0)),
              "2000-02-29T00:00:00.000+00:00");
    EXPECT_EQ(timeOfDay(fixedOffsetTimeOf(moment(kSummerTime + 7), 60)), "02:00:00.007");
}

// The system's zone as TZ names it, restored afterwards.
class SystemZone : public testing::Test {
protected:
    void TearDown() override {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void use(const char* zone) {
        if (const char* old = std::getenv("TZ"); old != nullptr && !m_saved)
            m_saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> m_saved;
};

TEST_F(SystemZone, FollowsDaylightSavingTime) {
    // Central European time in POSIX form: +01:00, summer time from the last Sunday of March.
    use("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(isoTimestamp(localTimeOf(moment(kBeforeSummerTime))),
              "2024-03-31T01:59:59.999+01:00");
    EXPECT_EQ(isoTimestamp(localTimeOf(moment(kSummerTime))), "2024-03-31T03:00:00.000+02:00");
}

TEST_F(SystemZone, WestOfGreenwich) {
    use("EST5");
    EXPECT_EQ(isoTimestamp(localTimeOf(moment(kSummerTime))), "2024-03-30T20:00:00.000-05:00");
    use("UTC0");
    EXPECT_EQ(isoTimestamp(localTimeOf(moment(kSummerTime))), "2024-03-31T01:00:00.000+00:00");
}

} // namespace
