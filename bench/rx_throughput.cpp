// Streams data through a pseudo-terminal into SerialPort and reports throughput, CPU per MB and
// lost or corrupted bytes.
// Usage: rx_throughput [megabytes=64]
#include "core/serial/serial_port.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Yields 0 to 250 and repeats after 251 bytes: 7, 38, 69 and so on. As 31 and 251 share no factor,
// a shift by anything but a multiple of 251 changes every byte.
std::uint8_t patternByte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 31 + 7) % 251);
}

// The byte count is atomic because main polls it while data is still arriving. The other two
// counters are plain and are read by main only after port.close().
class CountingSink : public RxSink {
public:
    // The place in the stream is the count received so far, so m_received may only move on after
    // the check. One lost byte shifts all that follow, and they then count as corrupted too.
    void onPortRx(const std::uint8_t* data, int count) override {
        for (int i = 0; i < count; ++i) {
            if (data[i] != patternByte(m_received + static_cast<std::uint64_t>(i)))
                ++m_corrupt;
        }
        m_received += static_cast<std::uint64_t>(count);
        ++m_deliveries;
    }
    std::atomic<std::uint64_t> m_received{0};
    std::uint64_t m_corrupt = 0;
    std::uint64_t m_deliveries = 0;
};

// User plus system time of the whole process, all threads together.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    const std::uint64_t total = megabytes * 1024 * 1024;

    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // The sink and the ring are declared before the port that uses them, so they outlive it.
    CountingSink sink;
    RxRing ring;
    SerialPort port(ring);
    if (!port.open(name, &sink, 115200)) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return 1;
    }

    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread writer([&] {
        std::vector<std::uint8_t> chunk(16384);
        std::uint64_t sent = 0;
        while (sent < total) {
            // The last chunk may be shorter than 16384 bytes.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - sent));
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = patternByte(sent + i);
            std::size_t done = 0;
            // A write to the terminal may take only part of the chunk; done marks where the next
            // one goes on.
            while (done < n) {
                const ssize_t w = write(master, chunk.data() + done, n - done);
                if (w > 0)
                    done += static_cast<std::size_t>(w);
            }
            sent += n;
        }
    });
    // The writer being done means only that the terminal has accepted the bytes; some may still be
    // on their way to the sink.
    writer.join();
    // Wait until nothing more arrives for 200 ms.
    std::uint64_t last = 0;
    do {
        last = sink.m_received;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (sink.m_received != last && sink.m_received < total);
    const auto t1 = std::chrono::steady_clock::now();
    // Taken before the hang-up test, so the idle time below is not charged to the transfer.
    const double cpu = cpuSeconds() - cpu0;

    // The other side vanishes (a pulled adapter hangs the tty up): the port stays open and its
    // monitor thread must then sit idle.
    close(master);
    close(slave);
    const double idle0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // A thread spinning on the hung-up terminal would show close to 2 s here, an idle one close to
    // 0.
    const double idleCpu = cpuSeconds() - idle0;
    const bool stillOpen = port.isOpen();
    port.close();

    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const double mb = static_cast<double>(sink.m_received) / (1024.0 * 1024.0);
    std::printf("sent %llu bytes, received %llu in %llu deliveries\n",
                static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(sink.m_received.load()),
                static_cast<unsigned long long>(sink.m_deliveries));
    std::printf("throughput %.1f MB/s, CPU %.4f s per MB (user+sys, writer included)\n",
                mb / seconds, cpu / mb);
    std::printf("lost %llu bytes, corrupted %llu bytes\n",
                static_cast<unsigned long long>(total - sink.m_received),
                static_cast<unsigned long long>(sink.m_corrupt));
    std::printf("after hang-up: port open %s, CPU %.4f s in 2 s idle\n", stillOpen ? "yes" : "no",
                idleCpu);
    // Only lost or corrupted bytes decide the exit code; the speed and the hang-up figures are
    // just printed.
    return (sink.m_received == total && sink.m_corrupt == 0) ? 0 : 1;
}
