#pragma once

#include "core/monitor/energy_meter.h"
#include "core/monitor/reading.h"
#include "core/text/local_time.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Writes readings to a CSV file, one row each after a header line:
//   time,seconds,voltage_V,current_A,power_W,mode,energy_Wh,charge_Ah,marker
//   2024-05-01T14:03:07.123+02:00,0.000,12.00,2.000,24.00,CV,0.000000,0.000000,
// time is the reading's wall time in ISO 8601 local time with milliseconds and UTC offset;
// seconds counts from the start given to open() on the monotonic clock, so it never jumps when the
// wall clock is set. energy_Wh and charge_Ah are the totals from the file's first row on (the
// recorder's own EnergyMeter: a reset of the tab's totals does not change a file being written);
// a gap the meter does not join adds nothing. marker is empty, or the notes of the markers placed
// since the row before (joined by "; "), quoted where they hold a comma or a quote. The first six
// columns are the readings alone, so a reader that takes only those reads every file alike. Numbers
// have a decimal point whatever the locale. Every row is flushed as it is written, so the file is
// never more than one reading behind. A write that fails (disk full, file gone) is reported, never
// thrown: the recorder then writes nothing more.
class CsvRecorder {
public:
    using Zone = std::function<LocalTime(WallTime)>;

    static constexpr const char* kHeader =
        "time,seconds,voltage_V,current_A,power_W,mode,energy_Wh,charge_Ah,marker";
    // Decimals of the energy and charge columns: a tenth of a second at 1 W is 0.000028 Wh.
    static constexpr int kTotalDecimals = 6;

    // zone: the time zone of the time column (the system's by default).
    explicit CsvRecorder(Zone zone = defaultZone());
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Creates or empties the file and writes the header; startSeconds is the monotonic origin of
    // the seconds column. False, with error() saying why, when that fails.
    bool open(const std::string& path, double startSeconds);
    // One row. False when the recorder is not open or the row could not be written.
    bool write(const Reading& reading);
    // A marker with a short note, written with the next row (line ends in it become spaces).
    void addMarker(const std::string& note);
    // The poll interval, for the energy totals' rule on gaps (EnergyMeter::setInterval).
    void setInterval(double seconds) { m_meter.setInterval(seconds); }
    const EnergyMeter& meter() const { return m_meter; }
    // Closes the file; false when its last bytes could not be written.
    bool close();

    bool isOpen() const { return m_file != nullptr; }
    // The path and the cause of the first failure, e.g. "log.csv: No space left on device".
    const std::string& error() const { return m_error; }
    std::uint64_t rows() const { return m_rows; }

    // The row of a reading with the totals and markers so far, without its line end.
    std::string row(const Reading& reading) const;

    static Zone defaultZone();

private:
    bool put(const std::string& line);
    void fail();

    Zone m_zone;
    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_error;
    double m_startSeconds = 0.0;
    std::uint64_t m_rows = 0;
    EnergyMeter m_meter;
    std::string m_markers;
};

// A CSV field: quoted, with its quotes doubled, where it holds a comma or a quote; line ends and
// other control characters become spaces, so a field never splits a row.
std::string csvField(const std::string& text);
