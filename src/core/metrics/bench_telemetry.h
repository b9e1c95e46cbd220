#pragma once

#include "core/metrics/prometheus_text.h"
#include "core/monitor/csv_recorder.h"
#include "core/monitor/energy_meter.h"
#include "core/monitor/poller.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// What a bench's poller reads, kept for the engines a lab runs: the snapshot a Prometheus scrape
// renders (from the metrics thread, never waiting for the supply), the JSON reading handed to
// the MQTT publisher at every poll, and an optional CSV of the readings. Both `tavrin-cli serve`
// and the program's network share feed one. The poller's callbacks come on the link's owner
// thread; the scrape reads under the lock.
//
// The energy and charge are counters: they only grow while this object lives, whatever the
// poller does (a stop, a new interval, a gap), so that rate() and increase() hold over them.
class BenchTelemetry : public PollListener {
public:
    using Publish = std::function<void(const std::string& json)>;
    using Clock = std::chrono::steady_clock;

    BenchTelemetry(std::string supply, std::string port, double intervalSeconds, Publish publish);

    // Starts recording to `path`; false with csvError() when it cannot be written.
    bool openCsv(const std::string& path, double startSeconds);
    bool closeCsv();
    const std::string& csvError() const { return m_csv.error(); }
    bool csvFailed() const { return m_csvFailed; }

    // The poll interval in seconds, when the poller's owner changes it.
    void setInterval(double seconds);

    void onReading(const Reading& reading) override;
    void onMiss(const PollMiss& miss, int inARow) override;
    // The poller gave up, or the port closed: the link is down until the next reading.
    void onStopped(const PollMiss& last) override;

    // The setpoints the supply holds, read now and then beside the polls; nothing where they are
    // not known (left out of the page rather than shown as 0).
    void setSetpoints(std::optional<double> volts, std::optional<double> amps);

    // The Prometheus page of the last snapshot, its age counted to now.
    std::string metricsPage() const;
    BenchSnapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    BenchSnapshot m_bench;
    Clock::time_point m_lastAt{};
    EnergyMeter m_meter;
    CsvRecorder m_csv;
    bool m_csvFailed = false;
    Publish m_publish;
};

// The name a bench goes by when none is given: the port without /dev/ or a scheme, with every
// character that is not a letter, digit, '.', '_' or '-' as '-' ("/dev/ttyUSB0" -> "ttyUSB0",
// "socket://lab-pi:4001" -> "lab-pi-4001"), so it fits a label and a topic level.
std::string supplyNameOf(const std::string& port);

// Whether `name` may be given as a supply's name: 1 to 64 of the characters supplyNameOf keeps.
bool isSupplyName(const std::string& name);
