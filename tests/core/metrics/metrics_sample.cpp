// Prints the exposition of two benches' snapshots, one with a reading and one without, for
// `promtool check metrics`: the format as Prometheus itself parses and lints it.
#include "core/metrics/prometheus_text.h"

#include <cstdio>

int main() {
    BenchSnapshot bench;
    bench.supply = "bench \"1\"";
    bench.port = "/dev/ttyUSB0";
    bench.linkUp = true;
    Reading reading;
    reading.volts = 12.0;
    reading.amps = 2.1;
    reading.watts = 25.2;
    reading.mode = SupplyMode::ConstantCurrent;
    bench.last = reading;
    bench.lastAgeSeconds = 0.25;
    bench.setVolts = 12.0;
    bench.setAmps = 2.1;
    bench.energyJoules = 90.5;
    bench.chargeCoulombs = 7.5;
    bench.readings = 10;
    bench.misses = 1;
    std::fputs(prometheusText(bench).c_str(), stdout);
    return 0;
}
