// The traffic log's lines: exact text for known bytes, and over a real pseudo-terminal one line
// per delivery in the order the bytes went and came.
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/link/traffic_log.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Copies the characters only, with no terminating zero, so the byte counts below equal the text
// lengths.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(TrafficLog, LineFormat) {
    // 45187123 ms is 12 h (43200000) plus 33 min (1980000) plus 7.123 s; offset 0 leaves that at
    // 12:33:07.123.
    const LocalTime time = fixedOffsetTimeOf(WallTime(std::chrono::milliseconds(45187123)), 0);
    EXPECT_EQ(formatTrafficLine(time, TrafficDirection::Sent, bytesOf("VOUT1?\n")),
              "12:33:07.123 TX 56 4F 55 54 31 3F 0A  |VOUT1?.|");
    // The bytes sit at the edges of printable ASCII: 0x20 and 0x7E appear as themselves, while
    // 0x7F, 0x80 and 0xFF become dots like the control bytes.
    EXPECT_EQ(formatTrafficLine(
                  time, TrafficDirection::Received,
                  std::vector<std::uint8_t>{0x01, 0x03, 0x04, 0x41, 0x7E, 0x7F, 0x80, 0xFF, 0x20}),
              "12:33:07.123 RX 01 03 04 41 7E 7F 80 FF 20  |...A~... |");
    // With no bytes the line still stands: the two spaces before the text column remain and the
    // bars close on nothing.
    EXPECT_EQ(formatTrafficLine(time, TrafficDirection::Received, {}), "12:33:07.123 RX  ||");
}

TEST(TrafficLog, OneLinePerDeliveryOverAPty) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    LinkLoop loop;
    SupplyLink link(loop.wake());
    loop.attach(link, nullptr);
    std::ostringstream out;
    int tick = 0;
    // Each clock reading advances one second, so the times also show that the clock is read once
    // per line. The offset of 60 minutes turns 00:00:01 into 01:00:01.
    TrafficLog log(
        out, [&tick] { return WallTime(std::chrono::milliseconds(1000 * ++tick)); },
        [](WallTime time) { return fixedOffsetTimeOf(time, 60); });
    link.addObserver(&log);
    ASSERT_TRUE(link.open(pty.path(), 9600));
    const auto command = bytesOf("*IDN?\n");
    ASSERT_TRUE(link.send(command));
    ASSERT_EQ(pty.read(command.size()), "*IDN?\n");
    ASSERT_TRUE(pty.write("TAVRIN"));
    ASSERT_TRUE(loop.runUntil([&] { return link.rxCount() >= 6; }, 3000ms));
    ASSERT_TRUE(link.close());
    EXPECT_EQ(out.str(), "01:00:01.000 TX 2A 49 44 4E 3F 0A  |*IDN?.|\n"
                         "01:00:02.000 RX 54 41 56 52 49 4E  |TAVRIN|\n");
    EXPECT_TRUE(log.good());
}

} // namespace
