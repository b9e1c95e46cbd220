/*
 * Writes readings as CSV rows and keeps running totals for them. write() feeds the meter, formats
 * the row and hands it to put(), which writes and flushes it; markers collect in m_markers until a
 * row carries them out. m_file doubles as the state: it is null before open(), after close() and
 * after a failed write, and write() then refuses.
 */
#include "core/monitor/csv_recorder.h"

#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"

#include <cerrno>
#include <cstring>

CsvRecorder::CsvRecorder(Zone zone) : m_zone(std::move(zone)) {}

CsvRecorder::~CsvRecorder() {
    close();
}

CsvRecorder::Zone CsvRecorder::defaultZone() {
    return [](WallTime time) { return localTimeOf(time); };
}

bool CsvRecorder::open(const std::string& path, double startSeconds) {
    // Ends a recording still in progress, so open() can be called again for a new file without
    // leaking the old one.
    close();
    m_path = path;
    m_error.clear();
    m_rows = 0;
    m_startSeconds = startSeconds;
    // The totals start from zero for each file, while the meter keeps its poll interval through a
    // reset.
    m_meter.reset(WallTime{}, startSeconds);
    m_markers.clear();
    // Binary: the same bytes, one line feed per row, on every platform.
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    return put(kHeader);
}

bool CsvRecorder::write(const Reading& reading) {
    if (m_file == nullptr)
        return false;
    // The meter goes first so that the row's totals include this reading. A reading that the meter
    // turns down still gets its row, with the totals unchanged.
    m_meter.add(reading);
    if (!put(row(reading)))
        return false;
    // Cleared only once the row is written, so that a note appears in one row and not in the next.
    m_markers.clear();
    ++m_rows;
    return true;
}

void CsvRecorder::addMarker(const std::string& note) {
    if (!m_markers.empty())
        m_markers += "; ";
    m_markers += note;
}

std::string csvField(const std::string& text) {
    std::string field;
    bool quoted = false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            field += ' ';
            continue;
        }
        if (c == ',' || c == '"')
            quoted = true;
        if (c == '"')
            field += '"';
        field += c;
    }
    // The quotes inside were doubled on the way: 5 "V", ok becomes "5 ""V"", ok".
    return quoted ? '"' + field + '"' : field;
}

bool CsvRecorder::close() {
    if (m_file == nullptr)
        return false;
    const bool ok = std::fclose(m_file) == 0;
    // fclose() releases the stream even when it fails, so the pointer must not be used again.
    m_file = nullptr;
    if (!ok && m_error.empty())
        m_error = m_path + ": " + std::strerror(errno);
    return ok;
}

// Changes neither the meter nor the markers, so it can be called without writing a row.
std::string CsvRecorder::row(const Reading& reading) const {
    std::string line = isoTimestamp(m_zone(reading.wallTime));
    line += ',';
    line += fixedText(reading.monotonicSeconds - m_startSeconds, 3);
    line += ',';
    line += fixedText(reading.volts, kVoltageDecimals);
    line += ',';
    line += fixedText(reading.amps, kCurrentDecimals);
    line += ',';
    line += fixedText(reading.watts, kPowerDecimals);
    line += ',';
    line += modeName(reading.mode);
    line += ',';
    line += fixedText(m_meter.energyWh(), kTotalDecimals);
    line += ',';
    line += fixedText(m_meter.chargeAh(), kTotalDecimals);
    line += ',';
    line += csvField(m_markers);
    return line;
}

bool CsvRecorder::put(const std::string& line) {
    // The flush brings a full disk to light at this row instead of at a later one.
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fputc('\n', m_file) == EOF || std::fflush(m_file) != 0) {
        fail();
        return false;
    }
    return true;
}

void CsvRecorder::fail() {
    // The cause is read first, because fclose() may change errno.
    m_error = m_path + ": " + std::strerror(errno);
    // Whatever is left in the buffer cannot be written either; nothing more goes to the file.
    std::fclose(m_file);
    m_file = nullptr;
}
