// The program's traffic log file over a real pseudo-terminal: a reply is logged before the request
// it lets go, whatever the order observers were added in; a file that cannot be opened or written
// is reported and the link goes on without the log.
#include "core/link/exchange_queue.h"
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/link/traffic_log_file.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A request that awaits a reply of `replyLength` bytes.
Exchange query(std::string_view request, std::size_t replyLength, int& done) {
    Exchange exchange;
    exchange.request = bytesOf(request);
    exchange.timeout = 2000ms;
    auto got = std::make_shared<std::size_t>(0);
    exchange.replyComplete = [got, replyLength](std::span<const std::uint8_t> block) {
        *got += block.size();
        return *got >= replyLength;
    };
    exchange.done = [&done](ExchangeEnd) { ++done; };
    return exchange;
}

class TrafficLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, &queue);
    }
    void TearDown() override { std::remove(path.c_str()); }

    // One clock tick per line, in UTC.
    TrafficLog::Clock clock() {
        return [this] { return WallTime(std::chrono::seconds(++m_tick)); };
    }
    static TrafficLog::Zone utc() {
        return [](WallTime time) { return fixedOffsetTimeOf(time, 0); };
    }

    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    ExchangeQueue queue{link, loop};
    std::string path = "/tmp/traffic-log-test-" + std::to_string(getpid()) + ".log";
    int m_tick = 0;
};

TEST_F(TrafficLogFileTest, ReplyBeforeTheRequestItLetsGo) {
    int failures = 0;
    // Opened after the queue joined the link, as the program's check box is.
    TrafficLogFile log(
        link, [&failures] { ++failures; }, clock(), utc());
    ASSERT_TRUE(log.open(path)) << log.error();
    ASSERT_TRUE(link.open(pty.path(), 9600));
    int done = 0;
    ASSERT_TRUE(queue.submit(query("VOUT1?\n", 5, done)));
    ASSERT_TRUE(queue.submit(query("IOUT1?\n", 5, done)));
    // The first request after the open goes once the line has been quiet.
    ASSERT_TRUE(loop.runUntil([&] { return link.txCount() == 7; }, 3000ms));
    ASSERT_EQ(pty.read(7), "VOUT1?\n");
    ASSERT_TRUE(pty.write("12.00"));
    // The second request goes out from inside the delivery of the first reply.
    ASSERT_TRUE(loop.runUntil([&] { return link.txCount() == 14; }, 3000ms));
    ASSERT_EQ(pty.read(7), "IOUT1?\n");
    ASSERT_TRUE(pty.write("2.000"));
    ASSERT_TRUE(loop.runUntil([&] { return done == 2; }, 3000ms));
    log.close();
    // After close nothing more is written.
    ASSERT_TRUE(link.send(bytesOf("OUT1\n")));
    EXPECT_EQ(contentOf(path), "00:00:01.000 TX 56 4F 55 54 31 3F 0A  |VOUT1?.|\n"
                               "00:00:02.000 RX 31 32 2E 30 30  |12.00|\n"
                               "00:00:03.000 TX 49 4F 55 54 31 3F 0A  |IOUT1?.|\n"
                               "00:00:04.000 RX 32 2E 30 30 30  |2.000|\n");
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(log.isOpen());
}

TEST_F(TrafficLogFileTest, FileThatCannotBeOpened) {
    TrafficLogFile log(link);
    EXPECT_FALSE(log.open("/nonexistent-folder/traffic.log"));
    EXPECT_EQ(log.error(), "/nonexistent-folder/traffic.log: No such file or directory");
    EXPECT_FALSE(log.isOpen());
}

TEST_F(TrafficLogFileTest, FullDiskStopsTheLogNotTheLink) {
    int failures = 0;
    TrafficLogFile log(
        link, [&failures] { ++failures; }, clock(), utc());
    ASSERT_TRUE(log.open("/dev/full")) << log.error();
    ASSERT_TRUE(link.open(pty.path(), 9600));
    int done = 0;
    ASSERT_TRUE(queue.submit(query("VOUT1?\n", 5, done)));
    ASSERT_TRUE(loop.runUntil([&] { return link.txCount() == 7; }, 3000ms));
    ASSERT_EQ(pty.read(7), "VOUT1?\n");
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.error(), "/dev/full: No space left on device");
    // The exchange is carried on as if no log had been there.
    ASSERT_TRUE(pty.write("12.00"));
    ASSERT_TRUE(loop.runUntil([&] { return done == 1; }, 3000ms));
    EXPECT_EQ(failures, 1);
}

} // namespace
