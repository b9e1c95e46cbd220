/*
 * Folds every poll result into one mutex-guarded snapshot; metricsPage() renders a copy of it, so
 * a scrape starts no poll. A reading passes through the energy meter first, then into the
 * snapshot, and last to the CSV and the publisher.
 */
#include "serve_telemetry.h"

#include "core/metrics/reading_json.h"

ServeTelemetry::ServeTelemetry(std::string supply, std::string port, double intervalSeconds,
                               Publish publish)
    : m_publish(std::move(publish)) {
    m_bench.supply = std::move(supply);
    m_bench.port = std::move(port);
    m_meter.setInterval(intervalSeconds);
    m_csv.setInterval(intervalSeconds);
}

bool ServeTelemetry::openCsv(const std::string& path, double startSeconds) {
    return m_csv.open(path, startSeconds);
}

bool ServeTelemetry::closeCsv() {
    // A CSV that was never opened counts as closed without error.
    return !m_csv.isOpen() || m_csv.close();
}

void ServeTelemetry::onReading(const Reading& reading) {
    m_meter.add(reading);
    std::string json;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bench.last = reading;
        m_lastAt = Clock::now();
        m_bench.lastAgeSeconds = 0.0;
        m_bench.linkUp = true;
        ++m_bench.readings;
        // Watt-hours and ampere-hours become per-second units: 0.5 Wh is stored as 1800 J, 0.5 Ah
        // as 1800 C.
        m_bench.energyJoules = m_meter.energyWh() * 3600.0;
        m_bench.chargeCoulombs = m_meter.chargeAh() * 3600.0;
        if (m_publish)
            json = readingJson(m_bench);
    }
    // The first failed write latches m_csvFailed, so later readings leave the file alone.
    if (m_csv.isOpen() && !m_csvFailed && !m_csv.write(reading))
        m_csvFailed = true;
    // Called after the lock is released, so a slow publisher does not hold up snapshot().
    if (m_publish)
        m_publish(json);
}

void ServeTelemetry::onMiss(const PollMiss&, int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_bench.misses;
    m_bench.linkUp = false;
}

void ServeTelemetry::onStopped(const PollMiss&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bench.linkUp = false;
}

void ServeTelemetry::setSetpoints(double volts, double amps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bench.setVolts = volts;
    m_bench.setAmps = amps;
}

BenchSnapshot ServeTelemetry::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    BenchSnapshot bench = m_bench;
    // Before the first reading m_lastAt holds no real time, so no age is computed from it.
    if (bench.last)
        bench.lastAgeSeconds = std::chrono::duration<double>(Clock::now() - m_lastAt).count();
    return bench;
}

std::string ServeTelemetry::metricsPage() const {
    return prometheusText(snapshot());
}
