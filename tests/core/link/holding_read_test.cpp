// The 03H read and the frame send path over a real pseudo-terminal, with the real link on the
// program's side and, on the device side, libmodbus as an independent slave or a hand-fed peer.
#include "core/link/holding_read.h"
#include "core/link/link_loop.h"
#include "panels/modbus_panel_table.h"
#include "support/held_deadlines.h"
#include "support/pty.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string hex(const std::optional<FloatBytes>& data) {
    return data ? hexString(data->data(), data->size()) : "no answer";
}

// Every block the link hands on, as the terminal page would get it.
class CountingObserver : public LinkObserver {
public:
    void onReceived(std::span<const std::uint8_t> block) override { bytes += block.size(); }
    std::size_t bytes = 0;
};

constexpr const char* kReadReg0 = "01 03 00 00 00 02 C4 0B";

class ModbusQueryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, &queue);
        link.addObserver(&observer);
        ASSERT_TRUE(link.open(pty.path(), 9600));
    }

    int ringSize() {
        std::lock_guard<std::mutex> lock(link.rxLock());
        return link.ring().size();
    }

    struct Read {
        std::optional<FloatBytes> data;
        Clock::duration took{};
        bool ended = false;
    };

    // One read of the panel's kind, run to its end on this thread.
    // How long it took is counted from the request's write: the first request after the open
    // waits for a quiet line before it. With `holdDeadline` the read can end only by its reply.
    Read read(std::uint8_t slave, std::uint16_t address, bool holdDeadline = false) {
        Read result;
        auto start = Clock::now();
        Exchange exchange = ringHoldingReadExchange(link, slave, address, [&](auto data) {
            result.data = data;
            result.ended = true;
            result.took = Clock::now() - start;
        });
        exchange.beforeSend = [this, &start, holdDeadline,
                               emptyRing = std::move(exchange.beforeSend)] {
            emptyRing();
            deadlines.held = holdDeadline;
            start = Clock::now();
        };
        const bool submitted = queue.submit(std::move(exchange));
        if (!submitted)
            return result;
        loop.runUntil([&] { return result.ended; }, 2000ms);
        return result;
    }

    // Plays the supply for one request: waits for its 8 bytes, then answers with the parts of
    // `reply` (none when empty), `gap` apart. Yields the request as received.
    std::future<std::string> answerOnce(std::vector<std::string> parts,
                                        std::chrono::microseconds gap = 0us) {
        return std::async(std::launch::async, [this, parts = std::move(parts), gap] {
            const std::string request = pty.read(8, 3000ms);
            for (std::size_t i = 0; request.size() == 8 && i < parts.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(gap);
                pty.write(bytesFromHex(parts[i]));
            }
            return request;
        });
    }
    std::future<std::string> answerOnce(const std::string& reply) {
        return answerOnce(std::vector<std::string>{reply});
    }

    // Pumps until the link has handed on `count` bytes.
    bool received(std::size_t count) {
        return loop.runUntil([&] { return observer.bytes >= count; }, 3000ms);
    }

    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    HeldDeadlines<LinkLoop> deadlines{loop};
    ExchangeQueue queue{link, deadlines};
    CountingObserver observer;
};

struct ShapeCase {
    const char* name;
    const char* reply;
    const char* data; // the answer, or "no answer"
};

class ModbusReplyShapeTest : public ModbusQueryTest,
                             public testing::WithParamInterface<ShapeCase> {};

TEST_P(ModbusReplyShapeTest, OnlyACompleteAnswerFromTheSlaveIsTaken) {
    auto peer = answerOnce(GetParam().reply);
    // A valid answer must end the read by itself; the others can end only at the deadline.
    const Read r = read(1, 0x0000, std::string_view(GetParam().data) != "no answer");
    EXPECT_EQ(hexString(peer.get()), kReadReg0);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(hex(r.data), GetParam().data);
    EXPECT_EQ(link.txCount(), 8u);
    EXPECT_EQ(ringSize(), 0);
    // The terminal page still receives every byte.
    EXPECT_TRUE(received(bytesFromHex(GetParam().reply).size())) << observer.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    HandFed, ModbusReplyShapeTest,
    testing::Values(ShapeCase{"Valid", "01 03 04 41 43 33 33 4B 3E", "41 43 33 33"},
                    ShapeCase{"Silence", "", "no answer"},
                    ShapeCase{"SixBytes", "01 03 04 41 43 33", "no answer"},
                    ShapeCase{"SevenBytes", "01 03 04 41 43 33 33", "no answer"},
                    ShapeCase{"EightBytes", "01 03 04 41 43 33 33 4B", "no answer"},
                    ShapeCase{"OtherSlave", "02 03 04 41 43 33 33 78 3E", "no answer"},
                    ShapeCase{"ExceptionReply", "01 83 02 C0 F1", "no answer"},
                    ShapeCase{"WrongCrc", "01 03 04 41 43 33 33 4B 3F", "no answer"}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// A reply that reaches the port in pieces (a USB bridge, an RS485 converter, a UART's receive
// trigger) is one reply: the read takes it as soon as it is complete. Its deadline is held, so
// only the reply can end it, however late a loaded machine delivers the pieces.
struct SplitCase {
    const char* name;
    std::vector<std::string> parts;
    std::chrono::microseconds gap;
};

class ModbusSplitReplyTest : public ModbusQueryTest,
                             public testing::WithParamInterface<SplitCase> {};

TEST_P(ModbusSplitReplyTest, ASplitReplyIsTakenWhenComplete) {
    auto peer = answerOnce(GetParam().parts, GetParam().gap);
    const Read r = read(1, 0x0000, true);
    EXPECT_EQ(hexString(peer.get()), kReadReg0);
    ASSERT_TRUE(r.ended) << "the complete reply did not end the read";
    EXPECT_EQ(hex(r.data), "41 43 33 33");
    EXPECT_TRUE(received(9)) << observer.bytes;
}

std::vector<std::string> oneByOne(const std::string& hex) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        parts.push_back(hex.substr(i, 2));
    return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ModbusSplitReplyTest,
    testing::Values(SplitCase{"OnePlusEight", {"01", "03 04 41 43 33 33 4B 3E"}, 2000us},
                    SplitCase{"EightPlusOne", {"01 03 04 41 43 33 33 4B", "3E"}, 2000us},
                    SplitCase{"ThreeTimesThree", {"01 03 04", "41 43 33", "33 4B 3E"}, 2000us},
                    SplitCase{"ByteBy1040us", oneByOne("01 03 04 41 43 33 33 4B 3E"), 1040us}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(ModbusQueryTest, AReplyThatNeverCompletesEndsAtTheDeadline) {
    auto peer = answerOnce("01 03 04 41 43 33 33 4B");
    const Read r = read(1, 0x0000);
    peer.get();
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(hex(r.data), "no answer");
    EXPECT_GE(r.took, kHoldingReplyWait);
}

TEST_F(ModbusQueryTest, BytesBeyondThirtyTwoWaitForTheNextQuery) {
    std::string flood = "01 03 04 41 43 33 33 4B 3E";
    for (int i = 9; i < 40; ++i)
        flood += " EE";
    auto first = answerOnce(flood);
    EXPECT_EQ(hex(read(1, 0x0000).data), "41 43 33 33");
    first.get();
    EXPECT_TRUE(received(40)) << observer.bytes;
    EXPECT_EQ(ringSize(), 8);

    // The next query empties the ring first, so the leftovers never mix into its reply.
    auto second = answerOnce("01 03 04 33 33 41 43 74 D9");
    EXPECT_EQ(hex(read(1, 0x0000).data), "33 33 41 43");
    second.get();
    EXPECT_EQ(ringSize(), 0);
}

TEST_F(ModbusQueryTest, ALateReplyInTheRingIsNotTakenForTheAnswer) {
    // A reply that came after an earlier query's wait is still in the ring.
    pty.write(bytesFromHex("01 03 04 41 43 33 33 4B 3E"));
    ASSERT_TRUE(received(9));
    ASSERT_EQ(ringSize(), 9);
    auto peer = answerOnce("");
    EXPECT_EQ(hex(read(1, 0x0000).data), "no answer");
    peer.get();
    EXPECT_EQ(ringSize(), 0);
}

TEST_F(ModbusQueryTest, AClosedPortSendsNothingAndLeavesTheRing) {
    ASSERT_TRUE(link.close());
    {
        std::lock_guard<std::mutex> lock(link.rxLock());
        const std::uint8_t earlier[] = {0x01, 0x05, 0x00, 0x01, 0xFF};
        link.ring().append(earlier, sizeof earlier);
    }
    EXPECT_FALSE(read(1, 0x0000).ended);
    const ModbusFrame coil = buildWriteCoil(1, 0x0001, true);
    EXPECT_FALSE(queue.send({coil.data(), static_cast<std::size_t>(coil.length)}));
    EXPECT_EQ(link.txCount(), 0u);
    EXPECT_EQ(ringSize(), 5); // a query that never ran leaves the ring alone
    EXPECT_TRUE(pty.read(1, 200ms).empty());
}

// An operator's command given while a read waits goes out after the read, never inside it.
TEST_F(ModbusQueryTest, ACommandDuringAReadIsWrittenAfterIt) {
    bool readEnded = false;
    ASSERT_TRUE(
        queue.submit(ringHoldingReadExchange(link, 1, 0x0000, [&](auto) { readEnded = true; })));
    // The first request after the open: written once the line has been quiet.
    ASSERT_TRUE(loop.runUntil([&] { return link.txCount() == 8; }, 2000ms));
    const ModbusFrame coil = buildWriteCoil(1, 0x0001, true);
    ASSERT_TRUE(queue.send({coil.data(), static_cast<std::size_t>(coil.length)}));
    EXPECT_EQ(queue.queued(), 1u);
    // The peer sees the read alone, and nothing more while it takes its time to answer.
    EXPECT_EQ(hexString(pty.read(8)), kReadReg0);
    loop.runFor(30ms);
    EXPECT_EQ(pty.read(1, 10ms), "");
    EXPECT_FALSE(readEnded);
    pty.write(bytesFromHex("01 03 04 41 43 33 33 4B 3E"));
    ASSERT_TRUE(loop.runUntil([&] { return readEnded; }, 2000ms));
    EXPECT_EQ(hexString(pty.read(8)), "01 05 00 01 FF 00 DD FA");
    EXPECT_EQ(link.txCount(), 16u);
}

// libmodbus as the supply: it answers 03H from its own register table and applies 05H and 10H.
class LibmodbusSlave {
public:
    LibmodbusSlave(int fd, int unit) {
        // The device path is never opened: the slave works on the pty's master side directly.
        m_ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        m_map = modbus_mapping_new(16, 0, 16, 0);
        if (m_ctx == nullptr || m_map == nullptr)
            return;
        modbus_set_slave(m_ctx, unit);
        modbus_set_socket(m_ctx, fd);
        // Wake regularly to see the stop flag.
        modbus_set_indication_timeout(m_ctx, 0, 20000);
        // After a request for another unit this slave waits its response time for that unit's
        // reply and would swallow the next request as that reply; keep that window short.
        modbus_set_response_timeout(m_ctx, 0, 1000);
        m_thread = std::thread([this] { run(); });
    }
    ~LibmodbusSlave() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_map != nullptr)
            modbus_mapping_free(m_map);
        if (m_ctx != nullptr)
            modbus_free(m_ctx); // no modbus_close: the descriptor belongs to the pty
    }
    LibmodbusSlave(const LibmodbusSlave&) = delete;
    LibmodbusSlave& operator=(const LibmodbusSlave&) = delete;

    bool ready() const { return m_thread.joinable(); }
    void setRegisters(int first, std::uint16_t high, std::uint16_t low) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_map->tab_registers[first] = high;
        m_map->tab_registers[first + 1] = low;
    }
    std::uint16_t holding(int index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_map->tab_registers[index];
    }
    std::uint8_t coil(int index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_map->tab_bits[index];
    }
    int served() const { return m_served.load(); }

private:
    void run() {
        std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!m_stop) {
            const int rc = modbus_receive(m_ctx, request);
            if (rc <= 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            modbus_reply(m_ctx, request, rc, m_map);
            ++m_served;
        }
    }

    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

class ModbusLibmodbusTest : public ModbusQueryTest {
protected:
    void SetUp() override {
        ModbusQueryTest::SetUp();
        ASSERT_TRUE(slave.ready());
    }
    void TearDown() override { ASSERT_TRUE(link.close()); }

    void send(const ModbusFrame& frame) {
        ASSERT_TRUE(queue.send({frame.data(), static_cast<std::size_t>(frame.length)}));
    }

    // A read that libmodbus answers ends by its answer, however late a loaded machine lets the
    // slave's thread run; the reply deadline has tests of its own.
    static constexpr bool kHeld = true;

    LibmodbusSlave slave{pty.master(), 1};
};

TEST_F(ModbusLibmodbusTest, ReadsFloatsInEveryByteOrder) {
    struct Row {
        std::uint16_t address;
        std::uint16_t high, low; // register values, sent high byte first
        int order;
        std::uint32_t pattern;
    };
    const Row rows[] = {
        {0x0000, 0x4143, 0x3333, kOrderABCD, 0x41433333}, // 12.2
        {0x0002, 0x3333, 0x4341, kOrderDCBA, 0x41433333},
        {0x0004, 0x3333, 0x4143, kOrderCDAB, 0x41433333},
        {0x0006, 0xF147, 0x0020, kOrderBADC, 0x47F12000}, // 123456.0
        {0x0008, 0x0000, 0x3F80, kOrderCDAB, 0x3F800000}, // 1.0
        {0x000A, 0x0020, 0xF147, kOrderDCBA, 0x47F12000},
    };
    for (const Row& row : rows)
        slave.setRegisters(row.address, row.high, row.low);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const std::optional<FloatBytes> data = read(1, row.address, kHeld).data;
        ASSERT_TRUE(data.has_value());
        const std::uint8_t expected[] = {
            static_cast<std::uint8_t>(row.high >> 8), static_cast<std::uint8_t>(row.high & 0xFF),
            static_cast<std::uint8_t>(row.low >> 8), static_cast<std::uint8_t>(row.low & 0xFF)};
        EXPECT_EQ(hex(data), hexString(expected, 4));
        const float value = bytesToFloat(*data, row.order);
        std::uint32_t pattern = 0;
        std::memcpy(&pattern, &value, sizeof pattern);
        EXPECT_EQ(pattern, row.pattern);
    }
    EXPECT_EQ(slave.served(), 6);
    EXPECT_EQ(link.txCount(), 6u * 8);

    const std::optional<FloatBytes> vout = read(1, 0x0000, kHeld).data;
    ASSERT_TRUE(vout.has_value());
    EXPECT_EQ(readDisplayLine(kRegisterMap[0], *vout, kOrderABCD), u"\r\nVOUT1? 12.20");
}

TEST_F(ModbusLibmodbusTest, WritesAreAppliedAndReadBack) {
    const RegisterEntry* vset = findRegisterByWriteButton(1153);
    ASSERT_NE(vset, nullptr);
    const std::optional<ModbusFrame> write = buildValueWrite(1, *vset, 12.2f, kOrderDCBA);
    ASSERT_TRUE(write.has_value());
    send(*write);
    ASSERT_TRUE(loop.runUntil([&] { return slave.served() == 1; }, 3000ms));
    EXPECT_EQ(slave.holding(4), 0x3333);
    EXPECT_EQ(slave.holding(5), 0x4341);
    // The write's reply is not awaited; it waits in the ring until the next query empties it.
    EXPECT_TRUE(received(8)) << observer.bytes;
    EXPECT_EQ(ringSize(), 8);

    const std::optional<FloatBytes> data = read(1, vset->address, kHeld).data;
    EXPECT_EQ(hex(data), "33 33 43 41");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(bytesToFloat(*data, kOrderDCBA), 12.2f);

    const CoilEntry* onOff = findCoilByButton(1207);
    ASSERT_NE(onOff, nullptr);
    send(buildCoilFrame(1, *onOff, kCoilChoiceOn));
    EXPECT_TRUE(loop.runUntil([&] { return slave.coil(1) == 1; }, 3000ms));
    send(buildCoilFrame(1, *onOff, kCoilChoiceOff));
    EXPECT_TRUE(loop.runUntil([&] { return slave.served() == 4 && slave.coil(1) == 0; }, 3000ms));
    EXPECT_EQ(link.txCount(), 13u + 8 + 8 + 8);
}

TEST_F(ModbusLibmodbusTest, NoAnswerFromAnotherUnitBroadcastOrARefusal) {
    slave.setRegisters(0, 0x4143, 0x3333);
    EXPECT_EQ(hex(read(2, 0x0000).data), "no answer"); // not this unit: silence
    EXPECT_EQ(hex(read(0, 0x0000).data), "no answer"); // broadcast: never answered
    EXPECT_EQ(hex(read(1, 0x0040).data), "no answer"); // exception: illegal address
    EXPECT_EQ(hex(read(1, 0x0000, kHeld).data), "41 43 33 33");
    EXPECT_EQ(link.txCount(), 4u * 8);
}

} // namespace
