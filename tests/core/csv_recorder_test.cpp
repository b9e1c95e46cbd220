// The CSV file of the monitor: exact rows for known readings and clocks, a decimal point under a
// decimal-comma locale, every row on disk as soon as it is written, and write failures reported.
#include "core/monitor/csv_recorder.h"
#include "support/comma_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The process id keeps test processes running at once apart, and the counter keeps the files
// within one process apart.
std::string tempFile(const std::string& stem) {
    static int counter = 0;
    return "/tmp/csv-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           stem;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

Reading reading(std::int64_t unixMs, double seconds, double volts, double amps, double watts,
                SupplyMode mode) {
    Reading r;
    r.wallTime = WallTime(std::chrono::milliseconds(unixMs));
    r.monotonicSeconds = seconds;
    r.volts = volts;
    r.amps = amps;
    r.watts = watts;
    r.mode = mode;
    return r;
}

// A fixed offset makes the expected time stamps independent of the machine's time zone.
CsvRecorder::Zone zoneAt(int offsetMinutes) {
    return [offsetMinutes](WallTime time) { return fixedOffsetTimeOf(time, offsetMinutes); };
}

class CsvRecorderTest : public testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }
    std::string path = tempFile("monitor.csv");
};

TEST_F(CsvRecorderTest, HeaderAndRows) {
    CsvRecorder recorder(zoneAt(120));
    ASSERT_TRUE(recorder.open(path, 1000.0)) << recorder.error();
    ASSERT_TRUE(recorder.write(
        reading(1714572187123, 1000.0, 12.0, 2.0, 24.0, SupplyMode::ConstantVoltage)));
    // The seconds column is the monotonic reading less the 1000.0 given to open: 1001.0014 gives
    // 1.001. The 5.555 volts come out as 5.55, since the nearest double lies just below 5.555.
    ASSERT_TRUE(recorder.write(
        reading(1714572188124, 1001.0014, 5.555, 10.0, 55.5, SupplyMode::ConstantCurrent)));
    // The wall clock moves on by under a second here while the monotonic one jumps to 3601.5; the
    // expected 2601.500 shows that the seconds column does not follow the wall clock.
    ASSERT_TRUE(recorder.write(reading(1714572189000, 3601.5, 0.0, 0.0, 0.0, SupplyMode::Off)));
    EXPECT_EQ(recorder.rows(), 3u);
    ASSERT_TRUE(recorder.close());
    EXPECT_EQ(contentOf(path), "time,seconds,voltage_V,current_A,power_W,mode\n"
                               "2024-05-01T16:03:07.123+02:00,0.000,12.00,2.000,24.00,CV\n"
                               "2024-05-01T16:03:08.124+02:00,1.001,5.55,10.000,55.50,CC\n"
                               "2024-05-01T16:03:09.000+02:00,2601.500,0.00,0.000,0.00,OFF\n");
    EXPECT_FALSE(recorder.write(reading(0, 0, 0, 0, 0, SupplyMode::Off)))
        << "nothing is written after close";
}

TEST_F(CsvRecorderTest, EveryRowIsOnDiskWhenWritten) {
    CsvRecorder recorder(zoneAt(0));
    ASSERT_TRUE(recorder.open(path, 0.0));
    // Read through a second stream while the recorder is still open, so bytes held back in a
    // buffer would be missing here.
    EXPECT_EQ(contentOf(path), std::string(CsvRecorder::kHeader) + "\n");
    ASSERT_TRUE(recorder.write(reading(0, 0.5, 1.0, 0.1, 0.1, SupplyMode::ConstantVoltage)));
    EXPECT_EQ(contentOf(path), std::string(CsvRecorder::kHeader) +
                                   "\n1970-01-01T00:00:00.000+00:00,0.500,1.00,0.100,0.10,CV\n");
}

TEST_F(CsvRecorderTest, ADecimalPointUnderADecimalCommaLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (useCommaLocale() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    CsvRecorder recorder(zoneAt(60));
    const bool opened = recorder.open(path, 0.0);
    const bool written =
        recorder.write(reading(1714572187123, 12.25, 12.5, 1.25, 15.625, SupplyMode::Off));
    recorder.close();
    // The locale is put back before the assertions, since a failed ASSERT_TRUE leaves the test at
    // once and the comma would carry over into later tests.
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
    ASSERT_TRUE(opened && written);
    EXPECT_EQ(contentOf(path),
              std::string(CsvRecorder::kHeader) +
                  "\n2024-05-01T15:03:07.123+01:00,12.250,12.50,1.250,15.62,OFF\n");
}

TEST_F(CsvRecorderTest, AFileThatCannotBeMadeIsReported) {
    CsvRecorder recorder;
    EXPECT_FALSE(recorder.open("/nonexistent-folder/monitor.csv", 0.0));
    EXPECT_EQ(recorder.error(), "/nonexistent-folder/monitor.csv: No such file or directory");
    EXPECT_FALSE(recorder.isOpen());
    EXPECT_FALSE(recorder.write(reading(0, 0, 0, 0, 0, SupplyMode::Off)));

    // /dev/full can be opened but refuses every write for lack of space, so this failure comes
    // from writing, not from opening the path.
    EXPECT_FALSE(recorder.open("/dev/full", 0.0));
    EXPECT_EQ(recorder.error(), "/dev/full: No space left on device");
    EXPECT_FALSE(recorder.isOpen());
}

// Run in a child process: writes rows under a file size limit of 200 bytes (the header and two
// rows fit) and tells by its exit code whether the third row failed as it should.
int recordIntoAFileThatStopsGrowing(const std::string& file) {
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, whose text
    // is checked below.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    CsvRecorder recorder(zoneAt(0));
    if (!recorder.open(file, 0.0))
        return 2;
    int written = 0;
    // The header takes 46 bytes and each row 55, so two rows reach 156 and a third would need 211,
    // past the limit. The bound of 100 ends the loop if no write ever fails.
    while (written < 100 &&
           recorder.write(reading(0, 0, 1.0, 1.0, 1.0, SupplyMode::ConstantVoltage)))
        ++written;
    const bool reported = recorder.error() == file + ": File too large";
    const bool stopped =
        !recorder.isOpen() && !recorder.write(reading(0, 0, 1, 1, 1, SupplyMode::Off));
    return written == 2 && reported && stopped ? 0 : 1;
}

// The file stops growing in the middle of a run; the recorder says so and writes nothing more,
// and the process goes on.
TEST_F(CsvRecorderTest, AWriteThatFailsLaterIsReported) {
    // The hard limit is lowered too, and an unprivileged process cannot raise it again, so only a
    // child that exits may take it on.
    EXPECT_EXIT(std::exit(recordIntoAFileThatStopsGrowing(path)), testing::ExitedWithCode(0), "");
}

} // namespace
