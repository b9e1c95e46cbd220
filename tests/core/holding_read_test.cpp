// The 03H read and the frame send path over a real pseudo-terminal, with the real serial port on
// the program's side and, on the device side, libmodbus as an independent slave or a hand-fed peer.
#include "core/link/holding_read.h"
#include "panels/modbus_panel_table.h"
#include "core/serial/serial_port.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += cell;
    }
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    return hex(bytes.data(), bytes.size());
}

std::string hex(const std::optional<FloatBytes>& data) {
    return data ? hex(data->data(), data->size()) : "no answer";
}

std::vector<std::uint8_t> bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A pseudo-terminal: the port opens the slave side by its path; the peer plays the supply on the
// master side.
struct Pty {
    int master = -1;
    int slave = -1; // held open so that the master never sees a hang-up
    std::string path;

    Pty() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void write(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        const auto end = Clock::now() + 2s;
        while (done < bytes.size() && Clock::now() < end) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 20);
            }
        }
    }

    // What the port wrote: up to `want` bytes, or what came before the limit.
    std::vector<std::uint8_t> read(std::size_t want, std::chrono::milliseconds limit) const {
        std::vector<std::uint8_t> got;
        const auto end = Clock::now() + limit;
        while (got.size() < want && Clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, want - got.size()));
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
};

class CountingSink : public RxSink {
public:
    void onPortRx(const std::uint8_t*, int count) override { m_bytes += count; }
    int bytes() const { return m_bytes.load(); }

private:
    std::atomic<int> m_bytes{0};
};

// The terminal page's side of the exchange over the real port: it records, in order, every frame
// logged and every frame sent.
class PortLink : public ModbusLink {
public:
    explicit PortLink(SerialPort& port) : m_port(port) {}

    void logFrameHex(const std::uint8_t* bytes, int length) override {
        events.push_back("log " + hex(bytes, static_cast<std::size_t>(length)));
    }
    bool isOpen() override { return m_port.isOpen(); }
    void sendRaw(const std::uint8_t* bytes, int length) override {
        m_port.write(bytes, length);
        txCount += length;
        events.push_back("send " + hex(bytes, static_cast<std::size_t>(length)));
    }
    std::mutex& rxLock() override { return m_port.rxLock(); }
    RxRing& ring() override { return m_port.ring(); }

    std::vector<std::string> events;
    int txCount = 0;

private:
    SerialPort& m_port;
};

constexpr const char* kReadReg0 = "01 03 00 00 00 02 C4 0B";

class ModbusQueryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(port.open(pty.path, &sink, 9600));
    }

    int ringSize() {
        std::lock_guard<std::mutex> lock(port.rxLock());
        return ring.size();
    }

    // Plays the supply for one request: waits for its 8 bytes, then answers with `reply` (nothing
    // when it is empty). Yields the request as received.
    std::future<std::vector<std::uint8_t>> answerOnce(const std::string& reply) {
        return std::async(std::launch::async, [this, bytes = bytes(reply)] {
            std::vector<std::uint8_t> request = pty.read(8, 3000ms);
            if (request.size() == 8 && !bytes.empty())
                pty.write(bytes);
            return request;
        });
    }

    RxRing ring;
    CountingSink sink;
    Pty pty;
    SerialPort port{ring};
    PortLink link{port};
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
    const std::optional<FloatBytes> data = queryHolding(link, 1, 0x0000);
    EXPECT_EQ(hex(peer.get()), kReadReg0);
    EXPECT_EQ(hex(data), GetParam().data);
    EXPECT_EQ(link.events, (std::vector<std::string>{std::string("log ") + kReadReg0,
                                                     std::string("send ") + kReadReg0}));
    EXPECT_EQ(link.txCount, 8);
    EXPECT_EQ(ringSize(), 0);
    // The terminal page still receives every byte.
    const int sent = static_cast<int>(bytes(GetParam().reply).size());
    EXPECT_TRUE(waitUntil([&] { return sink.bytes() == sent; })) << sink.bytes();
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

TEST_F(ModbusQueryTest, BytesBeyondThirtyTwoWaitForTheNextQuery) {
    std::string flood = "01 03 04 41 43 33 33 4B 3E";
    for (int i = 9; i < 40; ++i)
        flood += " EE";
    auto first = answerOnce(flood);
    EXPECT_EQ(hex(queryHolding(link, 1, 0x0000)), "41 43 33 33");
    first.get();
    EXPECT_EQ(ringSize(), 8);
    EXPECT_TRUE(waitUntil([&] { return sink.bytes() == 40; })) << sink.bytes();

    // The next query empties the ring first, so the leftovers never mix into its reply.
    auto second = answerOnce("01 03 04 33 33 41 43 74 D9");
    EXPECT_EQ(hex(queryHolding(link, 1, 0x0000)), "33 33 41 43");
    second.get();
    EXPECT_EQ(ringSize(), 0);
}

TEST_F(ModbusQueryTest, ALateReplyInTheRingIsNotTakenForTheAnswer) {
    // A reply that came after an earlier query's wait is still in the ring.
    pty.write(bytes("01 03 04 41 43 33 33 4B 3E"));
    ASSERT_TRUE(waitUntil([&] { return ringSize() == 9; }));
    auto peer = answerOnce("");
    EXPECT_EQ(hex(queryHolding(link, 1, 0x0000)), "no answer");
    peer.get();
    EXPECT_EQ(ringSize(), 0);
}

TEST_F(ModbusQueryTest, AClosedPortLogsTheFrameAndSendsNothing) {
    ASSERT_TRUE(port.close());
    {
        std::lock_guard<std::mutex> lock(port.rxLock());
        const std::uint8_t earlier[] = {0x01, 0x05, 0x00, 0x01, 0xFF};
        ring.append(earlier, sizeof earlier);
    }
    EXPECT_EQ(hex(queryHolding(link, 1, 0x0000)), "no answer");
    sendModbusFrame(link, buildWriteCoil(1, 0x0001, true));
    EXPECT_EQ(link.events, (std::vector<std::string>{std::string("log ") + kReadReg0,
                                                     "log 01 05 00 01 FF 00 DD FA"}));
    EXPECT_EQ(link.txCount, 0);
    EXPECT_EQ(ringSize(), 5); // a query that never ran leaves the ring alone
    EXPECT_TRUE(pty.read(1, 200ms).empty());
}

TEST_F(ModbusQueryTest, AnOpenPortSendsEveryFrameAfterLoggingIt) {
    sendModbusFrame(link, buildReadCoils(0, 0x0000));
    EXPECT_EQ(hex(pty.read(8, 3000ms)), "00 01 00 00 00 01 FC 1B");
    EXPECT_EQ(link.events, (std::vector<std::string>{"log 00 01 00 00 00 01 FC 1B",
                                                     "send 00 01 00 00 00 01 FC 1B"}));
    EXPECT_EQ(link.txCount, 8);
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
    std::uint16_t Register(int index) {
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
    void TearDown() override { ASSERT_TRUE(port.close()); }

    LibmodbusSlave slave{pty.master, 1};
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
        const std::optional<FloatBytes> data = queryHolding(link, 1, row.address);
        ASSERT_TRUE(data.has_value());
        const std::uint8_t expected[] = {
            static_cast<std::uint8_t>(row.high >> 8), static_cast<std::uint8_t>(row.high & 0xFF),
            static_cast<std::uint8_t>(row.low >> 8), static_cast<std::uint8_t>(row.low & 0xFF)};
        EXPECT_EQ(hex(data), hex(expected, 4));
        const float value = bytesToFloat(*data, row.order);
        std::uint32_t pattern = 0;
        std::memcpy(&pattern, &value, sizeof pattern);
        EXPECT_EQ(pattern, row.pattern);
    }
    EXPECT_EQ(slave.served(), 6);
    EXPECT_EQ(link.txCount, 6 * 8);

    const std::optional<FloatBytes> vout = queryHolding(link, 1, 0x0000);
    ASSERT_TRUE(vout.has_value());
    EXPECT_EQ(readDisplayLine(kRegisterMap[0], *vout, kOrderABCD), u"\r\nVOUT1? 12.20");
}

TEST_F(ModbusLibmodbusTest, WritesAreAppliedAndReadBack) {
    const RegisterEntry* vset = findRegisterByWriteButton(1153);
    ASSERT_NE(vset, nullptr);
    const std::optional<ModbusFrame> write = buildValueWrite(1, *vset, 12.2f, kOrderDCBA);
    ASSERT_TRUE(write.has_value());
    sendModbusFrame(link, *write);
    ASSERT_TRUE(waitUntil([&] { return slave.served() == 1; }));
    EXPECT_EQ(slave.Register(4), 0x3333);
    EXPECT_EQ(slave.Register(5), 0x4341);
    // The write's reply is not awaited; it waits in the ring until the next query empties it.
    EXPECT_TRUE(waitUntil([&] { return ringSize() == 8; })) << ringSize();

    const std::optional<FloatBytes> data = queryHolding(link, 1, vset->address);
    EXPECT_EQ(hex(data), "33 33 43 41");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(bytesToFloat(*data, kOrderDCBA), 12.2f);

    const CoilEntry* onOff = findCoilByButton(1207);
    ASSERT_NE(onOff, nullptr);
    sendModbusFrame(link, buildCoilFrame(1, *onOff, kCoilChoiceOn));
    EXPECT_TRUE(waitUntil([&] { return slave.coil(1) == 1; }));
    sendModbusFrame(link, buildCoilFrame(1, *onOff, kCoilChoiceOff));
    EXPECT_TRUE(waitUntil([&] { return slave.served() == 4 && slave.coil(1) == 0; }));
    EXPECT_EQ(link.txCount, 13 + 8 + 8 + 8);
}

TEST_F(ModbusLibmodbusTest, NoAnswerFromAnotherUnitBroadcastOrARefusal) {
    slave.setRegisters(0, 0x4143, 0x3333);
    EXPECT_EQ(hex(queryHolding(link, 2, 0x0000)), "no answer"); // not this unit: silence
    EXPECT_EQ(hex(queryHolding(link, 0, 0x0000)), "no answer"); // broadcast: never answered
    EXPECT_EQ(hex(queryHolding(link, 1, 0x0040)), "no answer"); // exception: illegal address
    EXPECT_EQ(hex(queryHolding(link, 1, 0x0000)), "41 43 33 33");
    EXPECT_EQ(link.txCount, 4 * 8);
}

} // namespace
