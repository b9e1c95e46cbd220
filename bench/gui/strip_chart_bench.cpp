// The live plot under long runs: an hour and a day of readings at 10 Hz. For each, the time to
// cut the window into the columns of an 800-pixel plot and the time to paint the whole chart into
// an image (offscreen, as in a frame), median of many; the cost of an append; and the series'
// memory after the day against its bound. Times are medians, in microseconds; "paint cpu" is the
// CPU time of the paint, which other programs on the machine do not stretch.
//
//   build/bin/strip_chart_bench [runs]      (default 51 runs per figure)

#include "core/monitor/reading_series.h"
#include "ui/widgets/strip_chart.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlotWidth = 800;

struct Timing {
    double wallUs;
    double cpuUs; // the process's CPU time, Qt's helper threads included
};

// Medians of the wall-clock and the CPU time of the work. The CPU time shows the cost when other
// programs share the machine and stretch the wall-clock time.
Timing median(int runs, const std::function<void()>& work) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        work();
        cpu.push_back(1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const auto middle = [runs](std::vector<double>& times) {
        std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
        return times[static_cast<std::size_t>(runs / 2)];
    };
    return {middle(wall), middle(cpu)};
}

// A supply in CV with ripple and noise, a load step every ten minutes and a rare spike, so that
// every column has a real span to draw. Returns the nanoseconds per append (the readings are
// made beforehand, so only the series is timed).
double fillTenHertz(ReadingSeries& series, double hours) {
    struct Reading {
        double seconds, volts, amps;
        SupplyMode mode;
    };
    std::uint32_t noise = 12345;
    const auto nextNoise = [&noise] {
        noise = noise * 1664525U + 1013904223U;
        return static_cast<double>(noise >> 8) / static_cast<double>(1U << 24) - 0.5;
    };
    const long long count = std::llround(hours * 3600.0 * 10.0);
    std::vector<Reading> readings;
    readings.reserve(static_cast<std::size_t>(count));
    for (long long k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / 10.0;
        const bool loaded = static_cast<long long>(t / 600.0) % 2 == 1;
        double volts = 12.0 + 0.01 * std::sin(t) + 0.004 * nextNoise();
        const double amps = (loaded ? 2.5 : 0.8) + 0.002 * nextNoise();
        if (k % 9973 == 0) {
            volts += 1.5;
        }
        readings.push_back(
            {t, volts, amps, loaded ? SupplyMode::ConstantCurrent : SupplyMode::ConstantVoltage});
    }
    const auto start = Clock::now();
    for (const Reading& reading : readings) {
        series.append(reading.seconds, reading.volts, reading.amps, reading.volts * reading.amps,
                      reading.mode);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(count);
}

// Sizes the chart so that its plot, between the axes' labels, is exactly kPlotWidth wide.
bool fitPlotWidth(StripChart& chart) {
    QImage probe(chart.size(), QImage::Format_RGB32);
    for (int tries = 0; tries < 4; ++tries) {
        chart.render(&probe);
        if (chart.plotRect().width() == kPlotWidth) {
            return true;
        }
        chart.resize(chart.width() + kPlotWidth - chart.plotRect().width(), chart.height());
        probe = QImage(chart.size(), QImage::Format_RGB32);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;

    std::printf("strip chart, %d-pixel plot, median of %d runs\n\n", kPlotWidth, runs);
    std::printf("%-6s %-16s %9s %9s %12s %10s %10s %10s %11s\n", "run", "window", "readings",
                "buckets", "columns us", "paint us", "paint cpu", "paint+P us", "append ns");
    for (double hours : {1.0, 24.0}) {
        ReadingSeries series;
        const double appendNs = fillTenHertz(series, hours);
        const double newest = series.newestSeconds();

        StripChart chart(series);
        chart.resize(kPlotWidth + 100, 400);

        struct Window {
            const char* name;
            StripChart::TimeSpan span;
            double seconds;
        };
        const Window windows[] = {{"last 10 minutes", StripChart::TimeSpan::LastTenMinutes, 600},
                                  {"last hour", StripChart::TimeSpan::LastHour, 3600},
                                  {"whole run", StripChart::TimeSpan::WholeRun, newest}};
        for (const Window& window : windows) {
            const double t0 = std::max(0.0, newest - window.seconds);
            std::size_t sink = 0;
            const Timing columns = median(
                runs, [&] { sink += series.columns(t0, newest, kPlotWidth).columns.size(); });
            chart.setTimeSpan(window.span);
            if (sink == 0 || !fitPlotWidth(chart)) {
                std::fprintf(stderr, "the plot is %d pixels wide\n", chart.plotRect().width());
                return 1;
            }
            QImage image(chart.size(), QImage::Format_RGB32);
            const Timing paint = median(runs, [&] { chart.render(&image); });
            // The power's trace and axis drawn too (the plot is narrower by the axis).
            chart.setShowPower(true);
            const Timing withPower = median(runs, [&] { chart.render(&image); });
            chart.setShowPower(false);
            std::printf("%-6s %-16s %9zu %9zu %12.1f %10.1f %10.1f %10.1f %11.1f\n",
                        hours < 2 ? "1 h" : "24 h", window.name, series.readingCount(),
                        series.bucketCount(), columns.wallUs, paint.wallUs, paint.cpuUs,
                        withPower.wallUs, appendNs);
        }
        if (hours > 2) {
            std::printf("\nafter 24 h at 10 Hz: %zu recent readings, %zu buckets of %.0f s, "
                        "%zu bytes (bound %zu bytes)\n",
                        series.recentCount(), series.bucketCount(), series.bucketSeconds(),
                        series.memoryBytes(), ReadingSeries::memoryBound());
        }
    }
    return 0;
}
