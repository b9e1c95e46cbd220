// What the operator sends by hand, as exchanges: which bytes wait for an answer, how long, and
// when the answer is complete.
#include "core/link/holding_read.h"
#include "core/link/operator_exchange.h"
#include "core/protocol/modbus_crc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The length comes from the string_view, so a literal's closing zero byte stays out of the
// request.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Works on its own copy and computes the CRC before appending, so the sum covers the payload only.
// The low byte goes first, as Modbus RTU sends it.
std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = modbusCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

struct Case {
    const char* name;
    std::vector<std::uint8_t> request;
    // Zero means that no answer is awaited; the test then returns before it looks at
    // replyComplete.
    std::chrono::milliseconds timeout;
    // Blocks of the answer, in order, and after which of them it is complete (-1: never).
    std::vector<std::vector<std::uint8_t>> answer;
    // Counted from 0: with 1, the first block must leave the answer incomplete and the second must
    // complete it.
    int completeAfter;
};

// Two registers are asked for, so a full answer has 3 header bytes, 4 data bytes and 2 CRC bytes,
// 9 in all.
const std::vector<std::uint8_t> kRead = withCrc({0x07, 0x03, 0x00, 0x00, 0x00, 0x02});
const std::vector<std::uint8_t> kWrite =
    withCrc({0x07, 0x10, 0x00, 0x04, 0x00, 0x02, 0x04, 0x41, 0x45, 0x70, 0xA4});

// The last three bytes of the answer 07 03 04 41 43 33 33 and its CRC.
const std::vector<std::uint8_t> kReadReplyEnd = [] {
    // Cut after six bytes because the ModbusRead case sends those as its first two blocks, 2 + 4.
    const std::vector<std::uint8_t> reply = withCrc({0x07, 0x03, 0x04, 0x41, 0x43, 0x33, 0x33});
    return std::vector<std::uint8_t>(reply.begin() + 6, reply.end());
}();

// Must stay below kRead, kWrite and kReadReplyEnd: namespace objects of one source file are
// initialized in order of definition, and the table copies these.
const Case kCases[] = {
    {"SetCommand", bytesOf("VSET1:12.00\n"), std::chrono::milliseconds(0), {}, -1},
    {"VoltsQuery", bytesOf("VOUT1?\n"), kOperatorTextReplyWait, {bytesOf("12."), bytesOf("00")}, 1},
    {"AmpsQueryWaitsForThreeDecimals",
     bytesOf("IOUT1?\n"),
     kOperatorTextReplyWait,
     {bytesOf("2.00"), bytesOf("0")},
     1},
    {"ModeQuery", bytesOf("MOUT1?\n"), kOperatorTextReplyWait, {bytesOf("C"), bytesOf("V")}, 1},
    {"IdentificationEndsAtItsLineEnd",
     bytesOf("*IDN?\r\n"),
     kOperatorTextReplyWait,
     {bytesOf("TAVRIN PSU"), bytesOf("-SIM\n")},
     1},
    {"QueryOfNoKnownShapeWaitsItsTime",
     bytesOf("OUT?\n"),
     kOperatorTextReplyWait,
     {bytesOf("1")},
     -1},
    {"LastLineOfTheSendBox",
     bytesOf("OUT1\nPOWER?\r\n"),
     kOperatorTextReplyWait,
     {bytesOf("14.40")},
     0},
    {"QueryThenSetAwaitsNothing", bytesOf("VOUT1?\nOUT1\n"), std::chrono::milliseconds(0), {}, -1},
    {"ModbusRead",
     kRead,
     kHoldingReplyWait,
     {{0x07, 0x03}, {0x04, 0x41, 0x43, 0x33}, kReadReplyEnd},
     2},
    {"ModbusWriteEcho",
     kWrite,
     kHoldingReplyWait,
     {withCrc({0x07, 0x10, 0x00, 0x04, 0x00, 0x02})},
     0},
    {"ModbusException", kRead, kHoldingReplyWait, {withCrc({0x07, 0x83, 0x02})}, 0},
    {"ModbusBroadcastAwaitsNothing",
     withCrc({0x00, 0x05, 0x00, 0x01, 0xFF, 0x00}),
     std::chrono::milliseconds(0),
     {},
     -1},
    {"DamagedFrameAwaitsNothing",
     {0x07, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
     std::chrono::milliseconds(0),
     {},
     -1},
    {"HexBytesAwaitNothing", {0x01, 0x02, 0x03}, std::chrono::milliseconds(0), {}, -1},
};

class OperatorExchange : public ::testing::TestWithParam<Case> {};

TEST_P(OperatorExchange, WaitsForWhatItAsks) {
    const Case& c = GetParam();
    Exchange exchange = operatorExchange(c.request);
    EXPECT_EQ(exchange.request, c.request);
    EXPECT_EQ(exchange.timeout, c.timeout);
    // tavrin-cli's send-hex ends its wait by the same rule for a Modbus request, and by none else.
    auto rule = modbusReplyRule(c.request);
    // In the table kHoldingReplyWait stands only with Modbus requests that get an answer, so the
    // wait tells whether a rule must exist. The broadcast and the frame with a wrong CRC must
    // yield none.
    ASSERT_EQ(rule.has_value(), c.timeout == kHoldingReplyWait);
    // Each call passes the new block alone, so the rule has to remember the earlier ones: the last
    // 3 bytes of a read answer complete it only on top of the 6 before.
    for (std::size_t i = 0; rule && i < c.answer.size(); ++i)
        EXPECT_EQ((*rule)(c.answer[i]), static_cast<int>(i) == c.completeAfter) << "block " << i;
    if (c.timeout.count() == 0)
        return;
    // Stops the test here if there is no predicate, as the loop below would call an empty one.
    ASSERT_TRUE(exchange.replyComplete);
    for (std::size_t i = 0; i < c.answer.size(); ++i)
        EXPECT_EQ(exchange.replyComplete(c.answer[i]), static_cast<int>(i) == c.completeAfter)
            << "block " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, OperatorExchange, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
