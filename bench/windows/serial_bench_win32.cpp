// Benchmark of the Win32 serial device: round trips, 4096-byte bursts and a long stream through
// the COM port that ./test --windows maps to a pseudo-terminal. Run it in that set-up with
// `./test --windows --bench [rounds]`. Prints one line per figure; never run as a test.

#include "core/serial/serial_port.h"
#include "far_end_client.h"
#include "support/recording_sink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy of the samples and prints the spread. Needs at least one sample, because
// front(), back() and the ranks all read an element.
void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    // The rank is rounded down: with 200 samples the median is index 99 (from 99.5) and p95 is
    // index 189 (from 189.05).
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    std::printf("%-34s n=%zu min=%.2f median=%.2f p95=%.2f max=%.2f ms\n", what, samples.size(),
                samples.front(), at(0.5), at(0.95), samples.back());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    FarEndClient peer;
    if (!peer.error().empty() || !peer.renew()) {
        std::fprintf(stderr, "%s\n", peer.error().c_str());
        return 1;
    }
    // The port keeps using the ring and the sink while it is open, so both are declared before it
    // and outlive it.
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    if (!port.open(FarEndClient::comPort(), &sink, 115200)) {
        std::fprintf(stderr, "cannot open %s\n", FarEndClient::comPort().c_str());
        return 1;
    }

    // Command out, reply back: the far end answers as soon as it has the whole command.
    const std::string command = "VSET1:12.00\n";
    std::vector<double> roundTrips, writes;
    // The sink is not cleared between rounds, so each round waits for the running sum: 6, 12, 18
    // and so on, as "12.00\n" is 6 bytes.
    long total = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        port.write(reinterpret_cast<const std::uint8_t*>(command.data()),
                   static_cast<int>(command.size()));
        // Taken as soon as write() returns, which separates the cost of the call from that of the
        // whole round trip.
        const auto written = Clock::now();
        // The conditions run in order: the far end has the whole command, then it answers, then
        // the answer has reached the sink. The first that fails ends the benchmark.
        if (peer.receive(static_cast<int>(command.size()), 2000).size() != command.size() ||
            !peer.sendText("12.00\n") || !sink.waitForTotal(total += 6)) {
            std::fprintf(stderr, "round trip %d lost\n", i);
            return 1;
        }
        roundTrips.push_back(ms(Clock::now() - start));
        writes.push_back(ms(written - start));
    }
    report("write() returns", writes);
    report("round trip (12 out, 6 back)", roundTrips);

    std::vector<double> bursts;
    std::vector<double> deliveries;
    for (int i = 0; i < 20; ++i) {
        // Starts the sink afresh, so that the wait for 4096 bytes and the number of deliveries
        // concern this burst alone.
        sink.forget();
        const auto start = Clock::now();
        if (!peer.sendPattern(4096) || !sink.waitForTotal(4096)) {
            std::fprintf(stderr, "burst %d lost\n", i);
            return 1;
        }
        bursts.push_back(ms(Clock::now() - start));
        deliveries.push_back(static_cast<double>(sink.deliveries().size()));
    }
    report("4096-byte burst delivered", bursts);
    // These are counts, not milliseconds, so report() does not fit. Of the 20 sorted values the
    // median shown is index 10, the upper of the middle two.
    std::sort(deliveries.begin(), deliveries.end());
    std::printf("%-34s min=%.0f median=%.0f max=%.0f\n", "deliveries per burst", deliveries.front(),
                deliveries[deliveries.size() / 2], deliveries.back());

    // 1 << 20 is 1048576 bytes, one MiB, which is why the rate below is 1.0 / seconds: half a
    // second gives 2.00.
    const int streamBytes = 1 << 20;
    sink.forget();
    const auto start = Clock::now();
    if (!peer.sendPattern(streamBytes) ||
        !sink.waitForTotal(streamBytes, std::chrono::seconds(60))) {
        std::fprintf(stderr, "stream lost bytes\n");
        return 1;
    }
    const double seconds = ms(Clock::now() - start) / 1000.0;
    // The wait above goes by the number of bytes; this comparison with the pattern also finds
    // changed or reordered ones.
    std::printf("%-34s %.2f MB/s, %zu deliveries, intact=%s\n", "1 MiB stream", 1.0 / seconds,
                sink.deliveries().size(),
                sink.all() == FarEndClient::pattern(streamBytes) ? "yes" : "NO");
    port.close();
    return 0;
}
