#pragma once

#include "core/link/supply_link.h"
#include "core/link/traffic_log.h"

#include <fstream>
#include <functional>
#include <optional>
#include <string>

// The program's traffic log: every delivery of the link written to a file the operator chose,
// one TrafficLog line each, while the log is open. It is the link's tap, so the file always shows
// a reply before the request that the exchange queue sends on it.
class TrafficLogFile : private LinkObserver {
public:
    // failed: called once, on the link's owner thread and from inside the delivery, when a line
    // could not be written; the log has closed itself by then.
    TrafficLogFile(SupplyLink& link, std::function<void()> failed = {},
                   TrafficLog::Clock clock = TrafficLog::defaultClock(),
                   TrafficLog::Zone zone = TrafficLog::defaultZone());
    ~TrafficLogFile();
    TrafficLogFile(const TrafficLogFile&) = delete;
    TrafficLogFile& operator=(const TrafficLogFile&) = delete;

    // Creates or empties the file and starts logging; false, with error() saying why, when the
    // file cannot be opened.
    bool open(const std::string& path);
    // Stops logging and closes the file.
    void close();
    bool isOpen() const { return m_log.has_value(); }
    // The path and the cause of the last failure: "traffic.log: No space left on device".
    const std::string& error() const { return m_error; }

private:
    void onReceived(std::span<const std::uint8_t> block) override;
    void onSent(std::span<const std::uint8_t> bytes) override;
    void checkWritten();

    SupplyLink& m_link;
    std::function<void()> m_failed;
    TrafficLog::Clock m_clock;
    TrafficLog::Zone m_zone;
    std::ofstream m_file;
    std::optional<TrafficLog> m_log;
    std::string m_path;
    std::string m_error;
};
