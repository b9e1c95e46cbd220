#pragma once

#include "core/metrics/prometheus_text.h"
#include "core/monitor/csv_recorder.h"
#include "core/monitor/energy_meter.h"
#include "core/monitor/poller.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

// What serve's poller reads, kept for the engines a lab runs: the snapshot a Prometheus scrape
// renders (from the metrics thread, never waiting for the supply), the JSON reading handed to
// the MQTT publisher at every poll, and an optional CSV of the readings. The poller's callbacks
// come on the link's owner thread; the scrape reads under the lock.
class ServeTelemetry : public PollListener {
public:
    using Publish = std::function<void(const std::string& json)>;
    using Clock = std::chrono::steady_clock;

    ServeTelemetry(std::string supply, std::string port, double intervalSeconds, Publish publish);

    // Starts recording to `path`; false with csvError() when it cannot be written.
    bool openCsv(const std::string& path, double startSeconds);
    bool closeCsv();
    const std::string& csvError() const { return m_csv.error(); }
    bool csvFailed() const { return m_csvFailed; }

    void onReading(const Reading& reading) override;
    void onMiss(const PollMiss& miss, int inARow) override;
    void onStopped(const PollMiss& last) override;

    // The setpoints the supply holds, read now and then beside the polls.
    void setSetpoints(double volts, double amps);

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
