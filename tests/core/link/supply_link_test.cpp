// The link over a real pseudo-terminal: received blocks counted, queued and handed to every
// observer in order on the owner's thread; the bounded queue holding the monitor thread back
// instead of dropping; close handing on what was read and nothing after.
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class Recorder : public LinkObserver {
public:
    void onReceived(std::span<const std::uint8_t> block) override {
        received.append(reinterpret_cast<const char*>(block.data()), block.size());
        ++blocks;
        events.push_back("rx");
    }
    void onSent(std::span<const std::uint8_t> bytes) override {
        sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        events.push_back("tx");
    }
    void onOpenChanged(bool open) override { events.push_back(open ? "open" : "closed"); }

    std::string received;
    std::string sent;
    int blocks = 0;
    std::vector<std::string> events;
};

// Numbered bytes 0..250 over and over, so that a lost or repeated byte shows as a jump.
class SequenceWriter {
public:
    explicit SequenceWriter(const Pty& pty) : m_pty(pty) {
        m_thread = std::thread([this] {
            std::uint8_t chunk[251];
            for (int i = 0; i < 251; ++i)
                chunk[i] = static_cast<std::uint8_t>(i);
            std::size_t at = 0;
            while (!m_stop) {
                const ssize_t n = ::write(m_pty.master(), chunk + at, sizeof chunk - at);
                if (n > 0) {
                    at = (at + static_cast<std::size_t>(n)) % sizeof chunk;
                    m_written += static_cast<std::size_t>(n);
                } else {
                    std::this_thread::sleep_for(100us);
                }
            }
        });
    }
    ~SequenceWriter() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::size_t written() const { return m_written; }

private:
    const Pty& m_pty;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_written{0};
    std::thread m_thread;
};

std::size_t jumpsIn(const std::string& bytes) {
    std::size_t jumps = 0;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        const auto prev = static_cast<std::uint8_t>(bytes[i - 1]);
        if (static_cast<std::uint8_t>(bytes[i]) != (prev + 1) % 251)
            ++jumps;
    }
    return jumps;
}

// Waits until the link holds its reader back (its queue is full) and the writer makes no more
// progress (the tty behind it is full too); returns what it wrote, 0 if that never came. A writer
// that merely got no time on a loaded machine stalls too, so the link's own word decides.
std::size_t heldBack(const SequenceWriter& writer, const SupplyLink& link) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        const std::size_t before = writer.written();
        std::this_thread::sleep_for(100ms);
        if (link.readerHeldBack() && writer.written() == before && before > 0)
            return before;
    }
    return 0;
}

class EngineLinkTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, nullptr);
        link.addObserver(&first);
        link.addObserver(&second);
    }

    bool receivedAtLeast(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
        return loop.runUntil([&] { return first.received.size() >= count; }, limit);
    }

    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    Recorder first;
    Recorder second;
};

TEST_F(EngineLinkTest, BlocksReachEveryObserverInOrderAndAreCounted) {
    ASSERT_TRUE(link.open(pty.path(), 115200));
    const std::string command = "VOUT1?\n";
    ASSERT_TRUE(link.send({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()}));
    EXPECT_EQ(pty.read(command.size()), command);
    pty.write("12.00");
    ASSERT_TRUE(receivedAtLeast(5));
    pty.write(std::string(10000, 'x'));
    ASSERT_TRUE(receivedAtLeast(10005));

    EXPECT_EQ(first.received, "12.00" + std::string(10000, 'x'));
    EXPECT_EQ(second.received, first.received);
    EXPECT_EQ(first.sent, command);
    EXPECT_EQ(link.txCount(), command.size());
    EXPECT_EQ(link.rxCount(), 10005u);
    EXPECT_EQ(first.events.front(), "open");
    link.clearCounts();
    EXPECT_EQ(link.txCount(), 0u);
    EXPECT_EQ(link.rxCount(), 0u);
}

TEST_F(EngineLinkTest, AClosedLinkSendsNothing) {
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(link.send({&byte, 1}));
    ASSERT_TRUE(link.open(pty.path(), 9600));
    ASSERT_TRUE(link.close());
    EXPECT_FALSE(link.close());
    EXPECT_FALSE(link.send({&byte, 1}));
    EXPECT_EQ(link.txCount(), 0u);
    EXPECT_EQ(pty.read(1, 100ms), "");
    EXPECT_EQ(first.events, (std::vector<std::string>{"open", "closed"}));
}

// The owner does not pump: the queue fills to its bound, then the monitor thread waits and the
// rest stays in the device. Once the owner pumps, every byte arrives, in order.
TEST_F(EngineLinkTest, AFullQueueHoldsTheReaderBackAndLosesNothing) {
    std::atomic<int> wakes{0};
    SupplyLink quiet([&] { ++wakes; });
    Recorder recorder;
    quiet.addObserver(&recorder);
    ASSERT_TRUE(quiet.open(pty.path(), 115200));
    SequenceWriter writer(pty);
    const std::size_t target = 3 * SupplyLink::kQueueLimit;
    const std::size_t stalled = heldBack(writer, quiet);
    EXPECT_GE(stalled, SupplyLink::kQueueLimit);
    EXPECT_TRUE(quiet.readerHeldBack());
    EXPECT_EQ(wakes.load(), 1) << "one wake until the owner pumps";

    const auto end = std::chrono::steady_clock::now() + 20s;
    while (recorder.received.size() < target && std::chrono::steady_clock::now() < end) {
        EXPECT_LE(quiet.pump(), SupplyLink::kQueueLimit + 4096);
        std::this_thread::sleep_for(1ms);
    }
    writer.stop();
    ASSERT_GE(recorder.received.size(), target);
    EXPECT_EQ(jumpsIn(recorder.received), 0u);
    EXPECT_EQ(static_cast<std::uint8_t>(recorder.received[0]), 0);
    EXPECT_EQ(quiet.rxCount(), recorder.received.size());
}

// Closing while the monitor thread waits for room in a full queue: close returns, hands on what
// was queued, and the port opens again at once.
TEST_F(EngineLinkTest, CloseReleasesAReaderWaitingForRoom) {
    SupplyLink quiet;
    Recorder recorder;
    quiet.addObserver(&recorder);
    ASSERT_TRUE(quiet.open(pty.path(), 115200));
    SequenceWriter writer(pty);
    EXPECT_GE(heldBack(writer, quiet), SupplyLink::kQueueLimit);
    auto closed = std::async(std::launch::async, [&] { return quiet.close(); });
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready) << "close deadlocked";
    EXPECT_TRUE(closed.get());
    EXPECT_GE(recorder.received.size(), SupplyLink::kQueueLimit);
    EXPECT_EQ(jumpsIn(recorder.received), 0u);
    writer.stop();
    EXPECT_TRUE(quiet.open(pty.path(), 115200));
}

// A peer that streams at full speed: after close returns no block reaches an observer, and a
// link opened again at once is the line's only reader, so its stream has no gaps.
TEST_F(EngineLinkTest, NothingArrivesAfterCloseAndAReopenReadsAlone) {
    SequenceWriter writer(pty);
    ASSERT_TRUE(link.open(pty.path(), 115200));
    ASSERT_TRUE(receivedAtLeast(200000));
    ASSERT_TRUE(link.close());
    const std::size_t atClose = first.received.size();
    EXPECT_EQ(first.events.back(), "closed");
    loop.runFor(100ms);
    EXPECT_EQ(first.received.size(), atClose) << "blocks after close";
    EXPECT_EQ(jumpsIn(first.received), 0u);

    first.received.clear();
    ASSERT_TRUE(link.open(pty.path(), 115200));
    ASSERT_TRUE(receivedAtLeast(400000));
    writer.stop();
    EXPECT_EQ(jumpsIn(first.received), 0u) << "another reader took bytes of the new session";
}

// The device vanishes (the adapter pulled, the far end gone): the owner's pump hands on what came
// before it, then closes the link as close() does, once; an owner's own close is no loss.
TEST_F(EngineLinkTest, AVanishedDeviceClosesTheLinkAfterItsLastBlocks) {
    ASSERT_TRUE(link.open(pty.path(), 9600));
    pty.write("last");
    ASSERT_TRUE(receivedAtLeast(4));
    pty.hangUp();
    ASSERT_TRUE(loop.runUntil([&] { return !link.isOpen(); }, 5000ms));
    EXPECT_TRUE(link.lost());
    EXPECT_EQ(first.received, "last");
    EXPECT_EQ(first.events, (std::vector<std::string>{"open", "rx", "closed"}));
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(link.send({&byte, 1}));

    Pty other;
    ASSERT_TRUE(link.open(other.path(), 9600));
    EXPECT_FALSE(link.lost());
    ASSERT_TRUE(link.close());
    EXPECT_FALSE(link.lost());
}

// A device that still seems readable but refuses a write has gone as well; the close comes from
// the owner's next pump, not from inside the send.
class RefusingDevice : public SerialDevice {
public:
    Wake waitForData() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_woken.wait(lock, [&] { return m_stop; });
        return Wake::Stop;
    }
    int bytesWaiting() override { return 0; }
    int read(std::uint8_t*, int) override { return 0; }
    void purge() override {}
    bool write(const std::uint8_t*, int) override { return false; }
    void wakeMonitor() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_woken.notify_all();
    }
    void release() override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_stop = false;
};

TEST_F(EngineLinkTest, AWriteTheDeviceRefusesClosesTheLink) {
    ASSERT_TRUE(link.open(std::make_unique<RefusingDevice>()));
    const std::uint8_t byte = 'x';
    EXPECT_TRUE(link.send({&byte, 1}));
    EXPECT_TRUE(link.isOpen());
    ASSERT_TRUE(loop.runUntil([&] { return !link.isOpen(); }, 5000ms));
    EXPECT_TRUE(link.lost());
    EXPECT_EQ(first.events, (std::vector<std::string>{"open", "tx", "closed"}));
}

} // namespace

namespace {

// A pump that defers the next wake: blocks that come before the owner's next pump do not wake
// it; giving the deferral up wakes it at once for what is queued, and then for the next block.
TEST_F(EngineLinkTest, ADeferredWakeWaitsForTheOwnersNextPump) {
    std::atomic<int> wakes{0};
    SupplyLink quiet([&] { ++wakes; });
    Recorder recorder;
    quiet.addObserver(&recorder);
    ASSERT_TRUE(quiet.open(pty.path(), 115200));
    auto waitWakes = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (wakes < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return wakes.load();
    };
    // The port has read what was written, and the monitor thread has queued it.
    auto settle = [&] {
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (pty.queued() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
    };

    pty.write("a");
    EXPECT_EQ(waitWakes(1), 1);
    EXPECT_EQ(quiet.pump(SupplyLink::NextWake::Deferred), 1u);
    pty.write("b");
    settle();
    EXPECT_EQ(wakes.load(), 1) << "a deferred wake woke the owner";
    // The owner's own next pump takes it; having found something it may defer again.
    EXPECT_EQ(quiet.pump(SupplyLink::NextWake::Deferred), 1u);
    pty.write("c");
    settle();
    EXPECT_EQ(wakes.load(), 1);
    // Given up: what is queued wakes the owner now.
    quiet.wakeOnNextBlock();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(quiet.pump(SupplyLink::NextWake::Deferred), 1u);
    // A deferred pump that finds nothing leaves the next block to wake the owner.
    EXPECT_EQ(quiet.pump(SupplyLink::NextWake::Deferred), 0u);
    pty.write("d");
    EXPECT_EQ(waitWakes(3), 3);
    EXPECT_EQ(quiet.pump(), 1u);
    EXPECT_EQ(recorder.received, "abcd");
    EXPECT_FALSE(quiet.readerHeldBack());
}

} // namespace
