/*
 * Gathers poll results into one snapshot and passes each reading on to the CSV recorder and the
 * publish callback. The poll callbacks and setSetpoints change m_bench under m_mutex; snapshot
 * copies it under the same lock, and metricsPage renders that copy with the lock released. The
 * meter and the recorder are used without the lock, so the calls that reach them must stay on one
 * thread.
 */
#include "core/metrics/bench_telemetry.h"

#include "core/metrics/reading_json.h"

BenchTelemetry::BenchTelemetry(std::string supply, std::string port, double intervalSeconds,
                               Publish publish)
    : m_publish(std::move(publish)) {
    m_bench.supply = std::move(supply);
    m_bench.port = std::move(port);
    m_meter.setInterval(intervalSeconds);
    m_csv.setInterval(intervalSeconds);
}

bool BenchTelemetry::openCsv(const std::string& path, double startSeconds) {
    return m_csv.open(path, startSeconds);
}

bool BenchTelemetry::closeCsv() {
    return !m_csv.isOpen() || m_csv.close();
}

void BenchTelemetry::setInterval(double seconds) {
    if (seconds == m_meter.interval())
        return;
    m_meter.setInterval(seconds);
    m_csv.setInterval(seconds);
}

void BenchTelemetry::onReading(const Reading& reading) {
    m_meter.add(reading);
    std::string json;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bench.last = reading;
        m_lastAt = Clock::now();
        m_bench.lastAgeSeconds = 0.0;
        m_bench.linkUp = true;
        ++m_bench.readings;
        // The meter counts in hours and the snapshot in seconds: 0.5 Wh becomes 1800 J, and 0.5 Ah
        // becomes 1800 C.
        m_bench.energyJoules = m_meter.energyWh() * 3600.0;
        m_bench.chargeCoulombs = m_meter.chargeAh() * 3600.0;
        if (m_publish)
            json = readingJson(m_bench);
    }
    // The first failed write sets m_csvFailed, and later readings then pass the recorder by while
    // the snapshot and publishing go on.
    if (m_csv.isOpen() && !m_csvFailed && !m_csv.write(reading))
        m_csvFailed = true;
    // Called after the lock is released, so a slow callback does not hold up a scrape and one that
    // calls snapshot() does not deadlock.
    if (m_publish)
        m_publish(json);
}

void BenchTelemetry::onMiss(const PollMiss&, int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_bench.misses;
    m_bench.linkUp = false;
}

void BenchTelemetry::onStopped(const PollMiss&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bench.linkUp = false;
}

void BenchTelemetry::setSetpoints(std::optional<double> volts, std::optional<double> amps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bench.setVolts = volts;
    m_bench.setAmps = amps;
}

BenchSnapshot BenchTelemetry::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    BenchSnapshot bench = m_bench;
    // Before the first reading m_lastAt holds no real time, so the age is worked out only once
    // there is one.
    if (bench.last)
        bench.lastAgeSeconds = std::chrono::duration<double>(Clock::now() - m_lastAt).count();
    return bench;
}

std::string BenchTelemetry::metricsPage() const {
    return prometheusText(snapshot());
}

std::string supplyNameOf(const std::string& port) {
    std::string name = port;
    if (const std::size_t scheme = name.find("://"); scheme != std::string::npos)
        name = name.substr(scheme + 3);
    else if (name.rfind("/dev/", 0) == 0)
        name = name.substr(5);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain)
            c = '-';
    }
    return name.empty() ? "supply" : name;
}

bool isSupplyName(const std::string& name) {
    // A name is valid when supplyNameOf has nothing to change in it: "a/b" would come back as
    // "a-b" and is refused.
    return !name.empty() && name.size() <= 64 && supplyNameOf(name) == name;
}
