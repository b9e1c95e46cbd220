/*
 * Turns each block of link bytes into one text line and writes it to a stream. Both observer
 * callbacks end in write, which takes the time from the clock, its local form from the zone and
 * the text from formatTrafficLine.
 */
#include "core/link/traffic_log.h"

#include "core/text/code_page.h"
#include "core/text/hex_text.h"

std::string formatTrafficLine(const LocalTime& time, TrafficDirection direction,
                              std::span<const std::uint8_t> bytes) {
    std::string line = timeOfDay(time);
    line += direction == TrafficDirection::Sent ? " TX " : " RX ";
    // The hex is the terminal page's own ("%02X " per byte), all ASCII.
    const std::u16string hex = hexOfBytes(bytes.data(), bytes.size());
    for (const char16_t c : hex)
        line.push_back(static_cast<char>(c));
    line += " |";
    // A byte 7CH prints as the same bar that closes the column, and a real full stop looks like a
    // replaced byte, so the hex column is the exact one.
    for (const std::uint8_t byte : bytes)
        line.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
    line += '|';
    return line;
}

TrafficLog::TrafficLog(std::ostream& out, Clock clock, Zone zone)
    : m_out(out), m_clock(std::move(clock)), m_zone(std::move(zone)) {}

void TrafficLog::onReceived(std::span<const std::uint8_t> block) {
    write(TrafficDirection::Received, block);
}

void TrafficLog::onSent(std::span<const std::uint8_t> bytes) {
    write(TrafficDirection::Sent, bytes);
}

TrafficLog::Clock TrafficLog::defaultClock() {
    return [] { return std::chrono::system_clock::now(); };
}

TrafficLog::Zone TrafficLog::defaultZone() {
    return [](WallTime time) { return localTimeOf(time); };
}

void TrafficLog::write(TrafficDirection direction, std::span<const std::uint8_t> bytes) {
    m_out << formatTrafficLine(m_zone(m_clock()), direction, bytes) << '\n';
    // Flushing here makes a failed write show in good() right after its own line, which
    // TrafficLogFile::checkWritten depends on.
    m_out.flush();
}
