// The operator's channel on a real pseudo-terminal: what each sender logs, what reaches the line,
// and that a closed port takes nothing in.
#include "panels/operator_channel.h"

#include "core/link/link_loop.h"
#include "core/link/operator_exchange.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

class OperatorChannelTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, &queue);
        channel.setLogChanged([this] { ++told; });
    }

    // What the log shows since it was last asked.
    std::string shown() {
        const std::u16string text = channel.log().take().append;
        return std::string(text.begin(), text.end());
    }

    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    ExchangeQueue queue{link, loop};
    OperatorChannel channel{link, queue};
    int told = 0;
};

const std::vector<std::uint8_t> kCoilOn{0x01, 0x05, 0x00, 0x01, 0xFF, 0x00, 0xDD, 0xFA};

TEST_F(OperatorChannelTest, AClosedPortLogsOnlyFrames) {
    EXPECT_FALSE(channel.sendCommand(u"OUT1\n"));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(shown(), "");
    EXPECT_FALSE(channel.sendBytes(kCoilOn));
    EXPECT_EQ(told, 0);
    // The frame the operator built is logged all the same.
    EXPECT_FALSE(channel.sendFrame(operatorExchange(kCoilOn)));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(shown(), "01 05 00 01 FF 00 DD FA \n");
}

TEST_F(OperatorChannelTest, EachSenderReachesTheLineAndOnlyLoggedOnesAreShown) {
    ASSERT_TRUE(link.open(pty.path(), 9600));
    ASSERT_TRUE(channel.sendCommand(u"VSET1:12.00\n"));
    EXPECT_EQ(pty.read(12), "VSET1:12.00\n");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(shown(), "VSET1:12.00\n");

    ASSERT_TRUE(channel.sendFrame(operatorExchange(kCoilOn)));
    EXPECT_EQ(pty.read(kCoilOn.size()), std::string(kCoilOn.begin(), kCoilOn.end()));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(shown(), "01 05 00 01 FF 00 DD FA \n");

    // The send box's bytes go out unlogged.
    const std::vector<std::uint8_t> typed{'a', 'b', '\r', '\n'};
    ASSERT_TRUE(channel.sendBytes(typed));
    EXPECT_EQ(pty.read(typed.size()), "ab\r\n");
    EXPECT_EQ(told, 2);
    EXPECT_EQ(shown(), "");
    link.close();
}

} // namespace
