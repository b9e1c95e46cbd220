// The CSV file of the monitor: exact rows for known readings and clocks (the energy and charge
// columns integrated from the file's first row, a gap left out), markers kept in their own column
// whatever their note holds, a decimal point under a decimal-comma locale, every row on disk as
// soon as it is written, and write failures reported.
#include "core/monitor/csv_recorder.h"
#include "core/monitor/recording_reader.h"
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
    ASSERT_TRUE(recorder.write(
        reading(1714572188124, 1001.0014, 5.555, 10.0, 55.5, SupplyMode::ConstantCurrent)));
    ASSERT_TRUE(recorder.write(reading(1714572189000, 3601.5, 0.0, 0.0, 0.0, SupplyMode::Off)));
    EXPECT_EQ(recorder.rows(), 3u);
    ASSERT_TRUE(recorder.close());
    // The second row adds the trapezoid of its interval (1.0014 s at 24 and 55.5 W, 2 and 10 A);
    // the third lies 2600 s later, far beyond the interval of 1 s: unknown time, nothing added.
    EXPECT_EQ(contentOf(path),
              "time,seconds,voltage_V,current_A,power_W,mode,energy_Wh,charge_Ah,marker\n"
              "2024-05-01T16:03:07.123+02:00,0.000,12.00,2.000,24.00,CV,0.000000,0.000000,\n"
              "2024-05-01T16:03:08.124+02:00,1.001,5.55,10.000,55.50,CC,0.011057,0.001669,\n"
              "2024-05-01T16:03:09.000+02:00,2601.500,0.00,0.000,0.00,OFF,0.011057,0.001669,\n");
    EXPECT_EQ(recorder.meter().gaps(), 1u);
    EXPECT_DOUBLE_EQ(recorder.meter().unknownSeconds(), 2600.4986);
    EXPECT_FALSE(recorder.write(reading(0, 0, 0, 0, 0, SupplyMode::Off)))
        << "nothing is written after close";
}

TEST_F(CsvRecorderTest, EveryRowIsOnDiskWhenWritten) {
    CsvRecorder recorder(zoneAt(0));
    ASSERT_TRUE(recorder.open(path, 0.0));
    EXPECT_EQ(contentOf(path), std::string(CsvRecorder::kHeader) + "\n");
    ASSERT_TRUE(recorder.write(reading(0, 0.5, 1.0, 0.1, 0.1, SupplyMode::ConstantVoltage)));
    EXPECT_EQ(contentOf(path),
              std::string(CsvRecorder::kHeader) +
                  "\n1970-01-01T00:00:00.000+00:00,0.500,1.00,0.100,0.10,CV,0.000000,0.000000,\n");
}

// A marker's note goes with the next row only, in the last column; commas, quotes and line ends
// in it never add a column or a line, and the first six columns keep their meaning.
TEST_F(CsvRecorderTest, MarkersGoInTheirOwnColumn) {
    CsvRecorder recorder(zoneAt(0));
    ASSERT_TRUE(recorder.open(path, 0.0));
    const Reading steady = reading(0, 0.0, 5.0, 1.0, 5.0, SupplyMode::ConstantVoltage);
    recorder.addMarker("step 2: 5.00 V, 1.000 A");
    recorder.addMarker("say \"hi\"\nagain");
    ASSERT_TRUE(recorder.write(steady));
    ASSERT_TRUE(recorder.write(reading(1000, 1.0, 5.0, 1.0, 5.0, SupplyMode::ConstantVoltage)));
    recorder.addMarker("plain");
    ASSERT_TRUE(recorder.write(reading(2000, 2.0, 5.0, 1.0, 5.0, SupplyMode::ConstantVoltage)));
    ASSERT_TRUE(recorder.close());
    EXPECT_EQ(
        contentOf(path),
        std::string(CsvRecorder::kHeader) +
            "\n1970-01-01T00:00:00.000+00:00,0.000,5.00,1.000,5.00,CV,0.000000,0.000000,"
            "\"step 2: 5.00 V, 1.000 A; say \"\"hi\"\" again\"\n"
            "1970-01-01T00:00:01.000+00:00,1.000,5.00,1.000,5.00,CV,0.001389,0.000278,\n"
            "1970-01-01T00:00:02.000+00:00,2.000,5.00,1.000,5.00,CV,0.002778,0.000556,plain\n");
}

TEST_F(CsvRecorderTest, ADecimalPointUnderADecimalCommaLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (useCommaLocale() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    CsvRecorder recorder(zoneAt(60));
    const bool opened = recorder.open(path, 0.0);
    const bool written =
        recorder.write(reading(1714572187123, 12.25, 12.5, 1.25, 15.625, SupplyMode::Off)) &&
        recorder.write(reading(1714572188123, 13.25, 12.5, 1.25, 15.625, SupplyMode::Off));
    recorder.close();
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
    ASSERT_TRUE(opened && written);
    EXPECT_EQ(
        contentOf(path),
        std::string(CsvRecorder::kHeader) +
            "\n2024-05-01T15:03:07.123+01:00,12.250,12.50,1.250,15.62,OFF,0.000000,0.000000,\n"
            "2024-05-01T15:03:08.123+01:00,13.250,12.50,1.250,15.62,OFF,0.004340,0.000347,\n");
}

TEST_F(CsvRecorderTest, AFileThatCannotBeMadeIsReported) {
    CsvRecorder recorder;
    EXPECT_FALSE(recorder.open("/nonexistent-folder/monitor.csv", 0.0));
    EXPECT_EQ(recorder.error(), "/nonexistent-folder/monitor.csv: No such file or directory");
    EXPECT_FALSE(recorder.isOpen());
    EXPECT_FALSE(recorder.write(reading(0, 0, 0, 0, 0, SupplyMode::Off)));

    EXPECT_FALSE(recorder.open("/dev/full", 0.0));
    EXPECT_EQ(recorder.error(), "/dev/full: No space left on device");
    EXPECT_FALSE(recorder.isOpen());
}

// Run in a child process: writes rows under a file size limit of 250 bytes (the header and two
// rows fit) and tells by its exit code whether the third row failed as it should.
int recordIntoAFileThatStopsGrowing(const std::string& file) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{250, 250};
    setrlimit(RLIMIT_FSIZE, &limit);
    CsvRecorder recorder(zoneAt(0));
    if (!recorder.open(file, 0.0))
        return 2;
    int written = 0;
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
    EXPECT_EXIT(std::exit(recordIntoAFileThatStopsGrowing(path)), testing::ExitedWithCode(0), "");
}

// What the recorder writes reads back under a decimal-comma locale: numbers, totals, markers
// with commas and quotes; a file of six columns from before the totals reads too, and a torn
// last line is counted, not read as a row.
TEST_F(CsvRecorderTest, ARecordingReadsBackUnderADecimalCommaLocale) {
    CsvRecorder recorder(zoneAt(0));
    ASSERT_TRUE(recorder.open(path, 0.0));
    recorder.setInterval(0.5);
    recorder.write(reading(0, 0.0, 12.0, 2.0, 24.0, SupplyMode::ConstantVoltage));
    recorder.addMarker("step 2, \"fast\"");
    recorder.write(reading(500, 0.5, 11.5, 2.5, 28.75, SupplyMode::ConstantCurrent));
    recorder.write(reading(1000, 1.0, 11.0, 3.0, 33.0, SupplyMode::ConstantCurrent));
    ASSERT_TRUE(recorder.close());
    {
        std::ofstream torn(path, std::ios::binary | std::ios::app);
        torn << "1970-01-01T00:00:01.500+00:00,1.500,11.0";
    }
    const std::string old = path + ".old";
    {
        std::ofstream six(old, std::ios::binary);
        six << "time,seconds,voltage_V,current_A,power_W,mode\r\n"
               "2024-05-01T16:03:07.123+02:00,0.000,5.00,1.000,5.00,OFF\r\n";
    }

    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool comma = useCommaLocale() != nullptr;
    const Recording recording = readRecording(path);
    const Recording older = readRecording(old);
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    std::remove(old.c_str());
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma available";

    ASSERT_EQ(recording.error, "");
    ASSERT_EQ(recording.rows.size(), 3u);
    EXPECT_EQ(recording.badRows, 1u);
    const RecordedRow& second = recording.rows[1];
    EXPECT_EQ(second.seconds, 0.5);
    EXPECT_EQ(second.volts, 11.5);
    EXPECT_EQ(second.amps, 2.5);
    EXPECT_EQ(second.watts, 28.75);
    EXPECT_EQ(second.mode, SupplyMode::ConstantCurrent);
    EXPECT_EQ(second.marker, "step 2, \"fast\"");
    EXPECT_EQ(recording.rows[0].marker, "");
    // 0.5 s at 26.375 W and 2.25 A on average, then 0.5 s at 30.875 W and 2.75 A.
    ASSERT_TRUE(recording.rows[2].chargeAh && recording.rows[2].energyWh);
    EXPECT_NEAR(*recording.rows[2].chargeAh, 2.5 / 3600, 1e-6);
    EXPECT_NEAR(*recording.rows[2].energyWh, 28.625 / 3600, 1e-6);
    EXPECT_EQ(recording.typicalInterval(), 0.5);

    ASSERT_EQ(older.error, "");
    ASSERT_EQ(older.rows.size(), 1u);
    EXPECT_EQ(older.rows[0].volts, 5.0);
    EXPECT_FALSE(older.rows[0].chargeAh.has_value());
}

TEST(RecordingReader, WhatIsNoRecordingSaysSo) {
    EXPECT_EQ(readRecording("/nonexistent-folder/run.csv").error,
              "/nonexistent-folder/run.csv: cannot be opened");
    EXPECT_NE(readRecording("/etc/hostname").error.find("not a monitor recording"),
              std::string::npos);
    EXPECT_EQ(csvFields("a,\"b,\"\"c\"\"\",,d"),
              (std::vector<std::string>{"a", "b,\"c\"", "", "d"}));
}

} // namespace
