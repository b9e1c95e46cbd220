// The serial engine over the Win32 device layer, on a real COM port: under Wine, a pseudo-terminal
// whose far end the Linux program tests/support/far_end.cpp holds and the tests drive.

#include "core/serial/serial_port.h"
#include "far_end_client.h"
#include "support/recording_sink.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Done> bool waitFor(Done done, std::chrono::milliseconds limit = 5000ms) {
    return ::waitFor(done, limit);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void write(SerialPort& port, const std::string& text) {
    port.write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

int threadCount() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

// The handles the process holds. Wine does not count them (GetProcessHandleCount gives 0), so
// there every handle value up to a bound is asked after: the ones the system knows are held.
long handleCount() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0)
        return static_cast<long>(count);
    constexpr std::uintptr_t kHighestValue = 1 << 14;
    long held = 0;
    for (std::uintptr_t value = 4; value <= kHighestValue; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++held;
    }
    return held;
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        return static_cast<double>(ticks) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Every test starts with a fresh pseudo-terminal behind the COM port.
class EngineWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(peer.error(), "");
        ASSERT_TRUE(peer.renew());
    }

    FarEndClient peer;
    const std::string com = FarEndClient::comPort();
};

TEST_F(EngineWin32, RoundTripWithLineSettingsAndModemLines) {
    RxRing ring;
    RecordingSink sink; // outlives the port, as every sink must
    SerialPort port(ring);
    sink.watch(&port);
    ASSERT_TRUE(port.open(com, &sink, 19200));
    EXPECT_TRUE(port.isOpen());
    // 8N1 at the baud rate, no hardware or software flow control.
    EXPECT_EQ(peer.line(), "19200 8 -parenb -cstopb -crtscts -ixon -ixoff");
    EXPECT_EQ(modemLines(), "DTR=1 RTS=1");

    const std::string command = "VSET1:12.00\n";
    write(port, command);
    EXPECT_EQ(peer.receive(static_cast<int>(command.size()), 3000), bytesOf(command));

    ASSERT_TRUE(peer.sendText("12.00"));
    ASSERT_TRUE(sink.waitForTotal(5));
    EXPECT_EQ(sink.all(), bytesOf("12.00"));
    for (const auto& d : sink.deliveries()) {
        EXPECT_TRUE(d.zeroAfter);
        // The ring holds the block before the owner sees it.
        EXPECT_GE(d.ringSizeAtDelivery, static_cast<int>(d.bytes.size()));
    }

    // A second exchange on the same session, the other way round.
    ASSERT_TRUE(peer.sendText("*IDN?\n"));
    ASSERT_TRUE(sink.waitForTotal(11));
    EXPECT_EQ(sink.all(), bytesOf("12.00*IDN?\n"));
    write(port, "OUT1\n");
    EXPECT_EQ(peer.receive(5, 3000), bytesOf("OUT1\n"));

    EXPECT_TRUE(port.close());
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(modemLines(), "DTR=0 RTS=1") << "closing drops DTR";
}

TEST_F(EngineWin32, BaudRatesReachTheLine) {
    for (std::uint32_t baud : {9600u, 38400u, 57600u, 115200u}) {
        RxRing ring;
        SerialPort port(ring);
        ASSERT_TRUE(port.open(com, nullptr, baud)) << baud;
        EXPECT_EQ(peer.line().substr(0, peer.line().find(' ')), std::to_string(baud));
        EXPECT_TRUE(port.close());
    }
}

TEST_F(EngineWin32, TheDeviceNamespaceFormOpensToo) {
    RxRing ring;
    SerialPort port(ring);
    ASSERT_TRUE(port.open("\\\\.\\" + com, nullptr, 9600));
    EXPECT_TRUE(port.close());
}

struct FailingOpen {
    const char* name;
    std::string port;
};

TEST_F(EngineWin32, RefusedOpensLeaveThePortClosed) {
    const FailingOpen cases[] = {
        {"missing", "COM42"}, {"not a COM port", "LPT1"},
        {"no number", "COM"}, {"not a number", "COM5x"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        RxRing ring;
        SerialPort port(ring);
        EXPECT_EQ(port.open(c.port, nullptr, 9600).error, OpenError::NotFound) << c.name;
        EXPECT_FALSE(port.isOpen()) << c.name;
        EXPECT_FALSE(port.close()) << c.name;
    }
    // Ports over the network are opened by the POSIX build only, and say so.
    for (const char* name : {"socket://127.0.0.1:2000", "rfc2217://127.0.0.1:2217"}) {
        RxRing ring;
        SerialPort port(ring);
        EXPECT_EQ(port.open(name, nullptr, 9600).error, OpenError::NotSupported) << name;
        EXPECT_FALSE(port.isOpen()) << name;
    }
}

TEST_F(EngineWin32, APortInUseCannotBeOpenedAgain) {
    // Wine does not enforce the share mode on COM ports: a second CreateFileW with no sharing
    // succeeds there, so the refusal can only be seen on Windows.
    if (runningUnderWine())
        GTEST_SKIP() << "Wine grants a second open of a COM port opened without sharing";
    RxRing holderRing;
    SerialPort holder(holderRing);
    ASSERT_TRUE(holder.open(com, nullptr, 9600));
    RxRing secondRing;
    SerialPort second(secondRing);
    EXPECT_EQ(second.open(com, nullptr, 9600).error, OpenError::Busy);
    EXPECT_FALSE(second.isOpen());
    ASSERT_TRUE(holder.close());
    EXPECT_TRUE(second.open(com, nullptr, 9600)) << "a closed port is free at once";
}

TEST_F(EngineWin32, ClosedPortWritesNothing) {
    RxRing ring;
    SerialPort port(ring);
    const std::uint8_t byte = 'x';
    port.write(&byte, 1);
    ASSERT_TRUE(port.open(com, nullptr, 9600));
    ASSERT_TRUE(port.close());
    EXPECT_FALSE(port.close());
    port.write(&byte, 1);
    EXPECT_TRUE(peer.receive(1, 200).empty());
}

TEST_F(EngineWin32, DataQueuedBeforeOpenIsDiscarded) {
    ASSERT_TRUE(peer.sendText("stale"));
    ASSERT_TRUE(waitFor([&] { return peer.queued() == 5; }));
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(com, &sink, 9600));
    ASSERT_TRUE(peer.sendText("new"));
    ASSERT_TRUE(sink.waitForTotal(3));
    EXPECT_EQ(sink.all(), bytesOf("new"));
}

// Holds the monitor thread in a delivery while the far end queues `count` bytes behind it, so
// that they are read in one receive event once the gate opens.
void readInOneEvent(FarEndClient& peer, SerialPort& port, RxRing& ring, RecordingSink& sink,
                    int count) {
    sink.setGate(false);
    ASSERT_TRUE(peer.sendText("x"));
    ASSERT_TRUE(sink.waitForWaiting());
    ASSERT_TRUE(peer.sendPattern(count));
    // A terminal queues at most 4095 bytes for its reader; the rest follows as the port reads.
    const int queueable = std::min(count, 4095);
    ASSERT_TRUE(waitFor([&] { return peer.queued() >= queueable; })) << peer.queued();
    {
        std::lock_guard<std::mutex> lock(port.rxLock());
        ring.clear();
    }
    sink.forget();
    sink.setGate(true);
    ASSERT_TRUE(sink.waitForTotal(count)) << sink.all().size() << " queued " << peer.queued();
}

TEST_F(EngineWin32, BurstOf4096IsOneDeliveryAndSkipsTheRing) {
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    sink.watch(&port);
    ASSERT_TRUE(port.open(com, &sink, 115200));
    readInOneEvent(peer, port, ring, sink, 4096);
    const auto deliveries = sink.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].bytes, FarEndClient::pattern(4096));
    EXPECT_TRUE(deliveries[0].zeroAfter);
    std::lock_guard<std::mutex> lock(port.rxLock());
    EXPECT_EQ(ring.size(), 0);
}

TEST_F(EngineWin32, FullBlockThenTheRestWhichAloneGoesToTheRing) {
    // 4524 bytes in one event: four reads of 1024 fill a block of 4096, which goes to the owner
    // only; the last 428 bytes are the event's final block, delivered after it and kept in the
    // ring.
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    sink.watch(&port);
    ASSERT_TRUE(port.open(com, &sink, 115200));
    readInOneEvent(peer, port, ring, sink, 4524);
    const auto all = FarEndClient::pattern(4524);
    const auto deliveries = sink.deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].bytes.size(), 4096u);
    EXPECT_EQ(deliveries[1].bytes.size(), 428u);
    EXPECT_EQ(deliveries[1].ringSizeAtDelivery, 428);
    EXPECT_EQ(sink.all(), all);
    std::lock_guard<std::mutex> lock(port.rxLock());
    ASSERT_EQ(ring.size(), 428);
    std::uint8_t out[32];
    ring.drain(out);
    EXPECT_TRUE(std::equal(out, out + 32, all.begin() + 4096));
}

TEST_F(EngineWin32, LongStreamArrivesWhole) {
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(com, &sink, 115200));
    const int size = 100000;
    ASSERT_TRUE(peer.sendPattern(size));
    ASSERT_TRUE(sink.waitForTotal(size, 20000ms)) << sink.all().size();
    EXPECT_EQ(sink.all(), FarEndClient::pattern(size));
    for (const auto& d : sink.deliveries())
        EXPECT_LE(d.bytes.size(), 4096u);
}

TEST_F(EngineWin32, CloseDoesNotWaitForAPendingDelivery) {
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(com, &sink, 9600));
    sink.setGate(false);
    ASSERT_TRUE(peer.sendText("A"));
    ASSERT_TRUE(sink.waitForWaiting());
    EXPECT_TRUE(port.close()); // returns although the thread is blocked in the delivery
    // The port is free again at once, and the new session receives.
    ASSERT_TRUE(port.open(com, &sink, 9600));
    sink.setGate(true);
    ASSERT_TRUE(peer.sendText("B"));
    ASSERT_TRUE(sink.waitForTotal(2));
    EXPECT_EQ(sink.all(), bytesOf("AB"));
}

TEST_F(EngineWin32, DestroyingThePortCancelsAPendingDelivery) {
    RxRing ring;
    RecordingSink sink;
    auto port = std::make_unique<SerialPort>(ring);
    ASSERT_TRUE(port->open(com, &sink, 9600));
    sink.setGate(false);
    ASSERT_TRUE(peer.sendText("A"));
    ASSERT_TRUE(sink.waitForWaiting());
    auto destroyed = std::async(std::launch::async, [&] { port.reset(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready) << "destructor deadlocked";
}

// Opens and closes the port `cycles` times while the far end streams; the cycle whose open
// failed or (every tenth cycle) that received nothing within its limit, or -1. Most cycles close
// at once, some in the middle of a delivery; every tenth stays open until new data came, so that
// the stream is shown to survive the churn however slow the machine is.
int churn(const std::string& com, RecordingSink& sink, int cycles) {
    RxRing ring;
    SerialPort port(ring);
    for (int i = 0; i < cycles; ++i) {
        if (!port.open(com, &sink, 115200))
            return i;
        if (i % 10 == 0) {
            const std::size_t before = sink.all().size();
            if (!waitFor([&] { return sink.all().size() > before; }))
                return i;
        }
        port.close();
    }
    return -1;
}

TEST_F(EngineWin32, OpenCloseChurnWhileDataStreamsLeaksNothing) {
    ASSERT_TRUE(peer.stream(true));
    {
        // Some cycles first, so that what Wine sets up once (for the first cancelled read, say)
        // is not counted. Every tenth cycle waits for data, so the warm-up reliably takes the
        // paths that set it up: a churn that happened to see no data left one thread and three
        // handles of Wine's to be made during the counted cycles.
        RecordingSink sink; // outlives every port, as a sink must
        ASSERT_EQ(churn(com, sink, 60), -1);
    }
    const long handlesBefore = handleCount();
    const int threadsBefore = threadCount();
    ASSERT_GT(handlesBefore, 0);
    ASSERT_GT(threadsBefore, 0);
    {
        // A sink of its own, gone before the count: its lock takes a handle once it is contended.
        RecordingSink sink;
        EXPECT_EQ(churn(com, sink, 200), -1) << "open failed, or no data came, in that cycle";
    }
    ASSERT_TRUE(peer.stream(false));
    // The monitor threads have ended with their port; Wine's own worker threads may take a
    // moment to go. A handle kept per session would show as hundreds; Wine now and then keeps one
    // event of its own (seen under Wine 8 after some runs of this test, never more than one).
    constexpr long kWineOwnEvent = 1;
    EXPECT_TRUE(waitFor([&] { return threadCount() <= threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(waitFor([&] { return handleCount() <= handlesBefore + kWineOwnEvent; }))
        << handleCount() << " handles, " << handlesBefore << " before";
}

// The far end writes whole lines without a pause: once close returns, the old session reads and
// delivers nothing, and a port opened at once is the only reader of the line, so what it gets
// after its first line end is whole lines.
TEST_F(EngineWin32, NothingIsReadAfterCloseAndAReopenIsTheOnlyReader) {
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(peer.stream(true));
    ASSERT_TRUE(port.open(com, &sink, 115200));
    ASSERT_TRUE(sink.waitForTotal(2000, 10000ms));
    auto closed = std::async(std::launch::async, [&] { return port.close(); });
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "close hangs";
    ASSERT_TRUE(closed.get());
    const std::size_t atClose = sink.all().size();
    std::this_thread::sleep_for(200ms); // a window in which a stray reader would deliver
    EXPECT_EQ(sink.all().size(), atClose) << "deliveries after close";

    sink.forget();
    ASSERT_TRUE(port.open(com, &sink, 115200));
    ASSERT_TRUE(sink.waitForTotal(20000, 20000ms));
    ASSERT_TRUE(port.close());
    ASSERT_TRUE(peer.stream(false));
    const std::vector<std::uint8_t> all = sink.all();
    const std::string text(all.begin(), all.end());
    const std::size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    const std::string line = "VOUT1 12.00\r\n";
    std::size_t broken = 0;
    std::size_t at = first + 1;
    for (; at + line.size() <= text.size(); at += line.size()) {
        if (text.compare(at, line.size(), line) != 0) {
            ++broken;
            const std::size_t next = text.find('\n', at);
            if (next == std::string::npos)
                break;
            at = next + 1 - line.size();
        }
    }
    EXPECT_EQ(broken, 0u) << "the reopened port's stream has gaps: another reader took bytes";
}

TEST_F(EngineWin32, VanishedDeviceLeavesThePortOpenAndIdle) {
    RxRing ring;
    RecordingSink sink;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(com, &sink, 9600));
    ASSERT_TRUE(peer.sendText("last"));
    ASSERT_TRUE(sink.waitForTotal(4));
    ASSERT_TRUE(peer.hangUp()); // the terminal behind the port is destroyed

    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(500ms); // a window to measure, not a synchronisation
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.1) << "the monitor thread spins on a vanished device";

    EXPECT_TRUE(port.isOpen());
    auto wrote = std::async(std::launch::async, [&] { write(port, "x"); });
    EXPECT_EQ(wrote.wait_for(10s), std::future_status::ready)
        << "a write to a vanished device hangs";
    EXPECT_TRUE(port.close());
}

TEST_F(EngineWin32, AWriteThatNobodyTakesIsGivenUp) {
    // The far end reads nothing, so the terminal's buffers fill and the write stops making
    // progress; the engine gives it up instead of blocking its caller for ever.
    RxRing ring;
    SerialPort port(ring);
    ASSERT_TRUE(port.open(com, nullptr, 115200));
    const std::vector<std::uint8_t> big(1 << 20, 'w');
    auto wrote = std::async(std::launch::async,
                            [&] { port.write(big.data(), static_cast<int>(big.size())); });
    ASSERT_EQ(wrote.wait_for(60s), std::future_status::ready) << "the stalled write never returned";
    // The port still works once the far end reads again.
    ASSERT_TRUE(peer.discard());
    ASSERT_TRUE(peer.discard());
    write(port, "after\n");
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(waitFor([&] {
        const auto more = peer.receive(1 << 20, 50);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 6 && std::equal(got.end() - 6, got.end(), bytesOf("after\n").begin());
    }));
    EXPECT_TRUE(port.close());
}

} // namespace
