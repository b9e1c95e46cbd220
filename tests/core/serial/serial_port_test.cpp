#include "core/serial/serial_port.h"
#include "support/pty.h"
#include "support/recording_sink.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Done> bool waitFor(Done done, std::chrono::milliseconds limit = 3000ms) {
    return ::waitFor(done, limit);
}

std::vector<std::uint8_t> pattern(int n) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('!' + i % 90);
    return v;
}

int countEntries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

TEST(EngineOpen, RoundTripWithLineSettings) {
    Pty pty;
    RxRing ring;
    RecordingSink sink; // outlives the port, as every sink must
    SerialPort port(ring);
    sink.watch(&port);
    ASSERT_TRUE(port.open(pty.path(), &sink, 19200));
    EXPECT_TRUE(port.isOpen());

    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

    const std::string command = "VSET1:12.00\n";
    port.write(reinterpret_cast<const std::uint8_t*>(command.data()),
               static_cast<int>(command.size()));
    EXPECT_EQ(pty.read(command.size()), command);

    pty.write("12.00");
    ASSERT_TRUE(sink.waitForTotal(5));
    const auto deliveries = sink.deliveries();
    EXPECT_EQ(sink.all(), std::vector<std::uint8_t>({'1', '2', '.', '0', '0'}));
    for (const auto& d : deliveries) {
        EXPECT_TRUE(d.zeroAfter);
        // The ring holds the block before the owner sees it.
        EXPECT_GE(d.ringSizeAtDelivery, static_cast<int>(d.bytes.size()));
    }
    EXPECT_TRUE(port.close());
    EXPECT_FALSE(port.isOpen());
}

struct FailingOpen {
    const char* name;
    std::string path;
    std::uint32_t baud;
    OpenError error;
};

// Each refusal names its cause, so that tavrin-cli can say it without trying again.
TEST(EngineOpen, RefusedOpensLeaveThePortClosedAndSayWhy) {
    Pty pty;
    Pty locked; // held the way another program that honours the lock holds a port
    ASSERT_EQ(::flock(locked.slave(), LOCK_EX | LOCK_NB), 0);
    RxRing holderRing;
    SerialPort holder(holderRing);
    ASSERT_TRUE(holder.open(pty.path(), nullptr, 9600));
    const std::string file = ::testing::TempDir() + "tavrin-open-test-file";
    std::FILE* created = std::fopen(file.c_str(), "w");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    const FailingOpen cases[] = {
        {"missing", "/dev/tavrin-no-such-port", 9600, OpenError::NotFound},
        {"empty name", "", 9600, OpenError::NotFound},
        {"not a terminal", "/dev/null", 9600, OpenError::NotATty},
        {"a plain file", file, 9600, OpenError::NotATty},
        {"a folder", "/dev", 9600, OpenError::NotATty},
        {"already open", pty.path(), 9600, OpenError::Busy},
        {"locked by another", locked.path(), 9600, OpenError::Busy},
        {"unsupported baud", pty.path(), 12345, OpenError::SettingsRefused},
    };
    for (const auto& c : cases) {
        RxRing portRing;
        SerialPort port(portRing);
        EXPECT_EQ(port.open(c.path, nullptr, c.baud).error, c.error) << c.name;
        EXPECT_FALSE(port.isOpen()) << c.name;
        EXPECT_FALSE(port.close()) << c.name;
    }
    std::remove(file.c_str());
    // Once released, the port can be opened by another.
    ASSERT_TRUE(holder.close());
    RxRing nextRing;
    SerialPort next(nextRing);
    EXPECT_TRUE(next.open(pty.path(), nullptr, 9600));
    EXPECT_EQ(next.open(pty.path(), nullptr, 9600).error, OpenError::Busy) << "open already";
}

TEST(EngineOpen, ANodeTheUserMayNotOpenIsNamedSo) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens a node whatever its mode";
    Pty pty;
    ASSERT_EQ(::fchmod(pty.slave(), 0), 0);
    RxRing ring;
    SerialPort port(ring);
    EXPECT_EQ(port.open(pty.path(), nullptr, 9600).error, OpenError::PermissionDenied);
}

TEST(EngineOpen, ClosedPortWritesNothing) {
    Pty pty;
    RxRing portRing;
    SerialPort port(portRing);
    const std::uint8_t byte = 'x';
    port.write(&byte, 1);
    ASSERT_TRUE(port.open(pty.path(), nullptr, 9600));
    ASSERT_TRUE(port.close());
    EXPECT_FALSE(port.close());
    port.write(&byte, 1);
    EXPECT_EQ(pty.read(1, 150ms), "");
}

TEST(EngineOpen, DataQueuedBeforeOpenIsDiscarded) {
    Pty pty;
    {
        // Put the line in raw mode first so the early bytes queue up untouched.
        termios tio{};
        ::tcgetattr(pty.slave(), &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(pty.slave(), TCSANOW, &tio);
    }
    pty.write("stale");
    ASSERT_TRUE(waitFor([&] { return pty.queued() == 5; }));
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(pty.path(), &sink, 9600));
    pty.write("new");
    ASSERT_TRUE(sink.waitForTotal(3));
    EXPECT_EQ(sink.all(), std::vector<std::uint8_t>({'n', 'e', 'w'}));
}

// Holds the monitor thread in a delivery while the test queues a burst behind it, so that the
// burst is read in one receive event.
TEST(EngineBlocks, BurstOf4096IsOneDeliveryAndSkipsTheRing) {
    Pty pty;
    RxRing ring;
    RecordingSink sink; // outlives the port, as every sink must
    SerialPort port(ring);
    sink.watch(&port);
    ASSERT_TRUE(port.open(pty.path(), &sink, 115200));
    sink.setGate(false);
    pty.write("x");
    ASSERT_TRUE(sink.waitForWaiting());
    pty.write(pattern(4096));
    ASSERT_TRUE(waitFor([&] { return pty.queued() >= 4095; }));
    {
        std::lock_guard<std::mutex> lock(port.rxLock());
        ring.clear();
    }
    sink.forget();
    sink.setGate(true);
    ASSERT_TRUE(sink.waitForTotal(4096)) << sink.all().size() << " queued " << pty.queued();
    const auto deliveries = sink.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].bytes, pattern(4096));
    EXPECT_TRUE(deliveries[0].zeroAfter);
    std::lock_guard<std::mutex> lock(port.rxLock());
    EXPECT_EQ(ring.size(), 0);
}

TEST(EngineBlocks, LongStreamArrivesWhole) {
    Pty pty;
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(pty.path(), &sink, 115200));
    const auto data = pattern(200000);
    std::thread writer([&] { pty.write(data); });
    ASSERT_TRUE(sink.waitForTotal(static_cast<long>(data.size()), 10000ms)) << sink.all().size();
    writer.join();
    EXPECT_EQ(sink.all(), data);
    for (const auto& d : sink.deliveries())
        EXPECT_LE(d.bytes.size(), 4096u);
}

// A device whose reads are scripted, for block boundaries a pty cannot be made to produce.
class ScriptedDevice : public SerialDevice {
public:
    explicit ScriptedDevice(std::deque<std::vector<std::uint8_t>> reads)
        : m_reads(std::move(reads)) {}

    Wake waitForData() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_stop || (!m_reads.empty() && !m_served); });
        if (m_stop)
            return Wake::Stop;
        m_served = true;
        return Wake::Data;
    }
    int bytesWaiting() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads.empty() ? 0 : static_cast<int>(m_reads.front().size());
    }
    int read(std::uint8_t* buffer, int max) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reads.empty())
            return 0;
        auto chunk = std::move(m_reads.front());
        m_reads.pop_front();
        const int n = std::min(max, static_cast<int>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        return n;
    }
    void purge() override {}
    bool write(const std::uint8_t*, int) override { return !m_writesFail; }
    // Writes fail from now on, as on a device that has gone.
    void failWrites() { m_writesFail = true; }
    void wakeMonitor() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_cv.notify_all();
    }
    void release() override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<std::uint8_t>> m_reads;
    bool m_served = false;
    bool m_stop = false;
    std::atomic<bool> m_writesFail{false};
};

// A device whose reads go on is found gone by a write alone; the owner hears of it once.
TEST(EngineLost, AFailedWriteIsALostDevice) {
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    auto device = std::make_unique<ScriptedDevice>(std::deque<std::vector<std::uint8_t>>{});
    ScriptedDevice& scripted = *device;
    ASSERT_TRUE(port.open(std::move(device), &sink));
    const std::uint8_t byte = 'x';
    EXPECT_TRUE(port.write(&byte, 1));
    EXPECT_EQ(sink.lostCount(), 0);
    scripted.failWrites();
    EXPECT_FALSE(port.write(&byte, 1));
    EXPECT_FALSE(port.write(&byte, 1));
    EXPECT_EQ(sink.lostCount(), 1);
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(port.close());
}

TEST(EngineBlocks, FullBlockSplitsARead) {
    // Reads of 1000, 1000, 1000, 500 leave 3500 bytes in the block; the next read of 1024
    // completes a 4096-byte block with its first 596 bytes and starts the next with 428.
    std::deque<std::vector<std::uint8_t>> reads;
    std::vector<std::uint8_t> all;
    for (int size : {1000, 1000, 1000, 500, 1024}) {
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(size));
        for (auto& b : chunk)
            b = static_cast<std::uint8_t>(all.size() * 7 + 1), all.push_back(b);
        reads.push_back(chunk);
    }
    RxRing ring;
    RecordingSink sink; // outlives the port, as every sink must
    SerialPort port(ring);
    sink.watch(&port);
    ASSERT_TRUE(port.open(std::make_unique<ScriptedDevice>(reads), &sink));
    ASSERT_TRUE(sink.waitForTotal(4524));
    const auto deliveries = sink.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].bytes.size(), 4096u);
    EXPECT_EQ(deliveries[1].bytes.size(), 428u);
    EXPECT_EQ(sink.all(), all);
    std::lock_guard<std::mutex> lock(port.rxLock());
    ASSERT_EQ(ring.size(), 428);
    std::uint8_t out[32];
    ring.drain(out);
    EXPECT_TRUE(std::equal(out, out + 32, all.begin() + 4096));
}

TEST(EngineLifetime, CloseReleasesAPendingDelivery) {
    Pty pty;
    RxRing ring;
    RecordingSink sink;
    {
        SerialPort port(ring);
        ASSERT_TRUE(port.open(pty.path(), &sink, 9600));
        sink.setGate(false);
        pty.write("A");
        ASSERT_TRUE(sink.waitForWaiting());
        auto closed = std::async(std::launch::async, [&] { return port.close(); });
        ASSERT_EQ(closed.wait_for(3s), std::future_status::ready) << "close deadlocked";
        EXPECT_TRUE(closed.get());
        // The port can be opened again at once, and the new session receives.
        ASSERT_TRUE(port.open(pty.path(), &sink, 9600));
        sink.setGate(true);
        pty.write("B");
        ASSERT_TRUE(sink.waitForTotal(2));
        EXPECT_EQ(sink.all(), std::vector<std::uint8_t>({'A', 'B'}));
    }
}

TEST(EngineLifetime, DestroyingThePortReleasesAPendingDelivery) {
    Pty pty;
    RxRing ring;
    RecordingSink sink;
    auto port = std::make_unique<SerialPort>(ring);
    ASSERT_TRUE(port->open(pty.path(), &sink, 9600));
    sink.setGate(false);
    pty.write("A");
    ASSERT_TRUE(sink.waitForWaiting());
    auto destroyed = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(destroyed.wait_for(3s), std::future_status::ready) << "destructor deadlocked";
}

// A peer that never pauses: once close returns, the old session reads and delivers nothing, and
// a port opened at once is the only reader of the line, so its stream has no gaps.
TEST(EngineLifetime, NothingIsReadAfterCloseAndAReopenIsTheOnlyReader) {
    Pty pty;
    RxRing ring;
    RecordingSink sink;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Numbered bytes 0..250 over and over: a gap shows as a jump in the sequence.
        std::uint8_t chunk[251];
        for (int i = 0; i < 251; ++i)
            chunk[i] = static_cast<std::uint8_t>(i);
        std::size_t at = 0;
        while (!stop) {
            const ssize_t n = ::write(pty.master(), chunk + at, sizeof chunk - at);
            if (n > 0)
                at = (at + static_cast<std::size_t>(n)) % sizeof chunk;
            else
                std::this_thread::sleep_for(100us);
        }
    });
    SerialPort port(ring);
    ASSERT_TRUE(port.open(pty.path(), &sink, 115200));
    ASSERT_TRUE(sink.waitForTotal(100000, 10000ms));
    ASSERT_TRUE(port.close());
    const std::size_t atClose = sink.all().size();
    std::this_thread::sleep_for(100ms); // a window in which a stray reader would deliver
    EXPECT_EQ(sink.all().size(), atClose) << "deliveries after close";

    sink.forget();
    ASSERT_TRUE(port.open(pty.path(), &sink, 115200));
    ASSERT_TRUE(sink.waitForTotal(200000, 10000ms));
    stop = true;
    writer.join();
    const auto all = sink.all();
    std::size_t jumps = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i] != (all[i - 1] + 1) % 251)
            ++jumps;
    }
    EXPECT_EQ(jumps, 0u) << "the reopened port's stream has gaps: another reader took bytes";
}

TEST(EngineLifetime, OpenCloseChurnWhileDataStreamsLeaksNothing) {
    {
        // One cycle first, so that threads a runtime starts once (a sanitizer's) are not counted.
        Pty pty;
        RxRing portRing;
        SerialPort port(portRing);
        ASSERT_TRUE(port.open(pty.path(), nullptr, 9600));
        port.close();
    }
    const int fdsBefore = countEntries("/proc/self/fd");
    const int threadsBefore = countEntries("/proc/self/task");
    {
        Pty pty;
        RxRing ring;
        RecordingSink sink;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const std::string line = "VOUT1 12.00\r\n";
            while (!stop) {
                [[maybe_unused]] ssize_t n = ::write(pty.master(), line.data(), line.size());
                std::this_thread::sleep_for(50us);
            }
        });
        int failedAt = -1;
        {
            SerialPort port(ring);
            for (int i = 0; i < 1000 && failedAt < 0; ++i) {
                if (!port.open(pty.path(), &sink, 115200))
                    failedAt = i;
                if (i % 100 == 0) { // let some data through now and then
                    const std::size_t before = sink.all().size();
                    waitFor([&] { return sink.all().size() > before; }, 1000ms);
                }
                port.close();
            }
        }
        stop = true;
        writer.join();
        EXPECT_EQ(failedAt, -1) << "open failed in that cycle";
        EXPECT_GT(sink.all().size(), 0u);
    }
    EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
}

double processCpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(EngineLifetime, VanishedDeviceIsToldOnceAndLeavesThePortOpenAndIdle) {
    Pty pty;
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(pty.path(), &sink, 9600));
    pty.write("last");
    ASSERT_TRUE(sink.waitForTotal(4));
    pty.hangUp(); // the other side goes away: the tty hangs up
    ASSERT_TRUE(sink.waitForLost());
    EXPECT_EQ(sink.totalAtLost(), 4);

    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(300ms); // a window to measure, not a synchronisation
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.05) << "the monitor thread spins on a hung-up device";

    // The owner closes it; a write meanwhile fails without blocking, and the loss is not told
    // again.
    EXPECT_TRUE(port.isOpen());
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(port.write(&byte, 1));
    EXPECT_EQ(sink.lostCount(), 1);
    EXPECT_TRUE(port.close());
}

} // namespace
