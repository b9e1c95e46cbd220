/*
 * Feeds received bytes to takeMbapRequest and checks whether it finds a whole request, waits for
 * more or gives the stream up, and how many bytes it uses. For a whole request the PDU, unit and
 * transaction are compared with the raw bytes. A last test builds replies with mbapFrame and reads
 * one back through the same parser.
 */
#include "core/net/mbap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct MbapCase {
    const char* name;
    Bytes received;
    MbapTake::State state;
    // Stays 0 unless a whole request was taken: a partial one is left in place for the next try.
    std::size_t used;
};

class MbapTakeTest : public testing::TestWithParam<MbapCase> {};

TEST_P(MbapTakeTest, TakesWhatTheHeaderSays) {
    const MbapCase& c = GetParam();
    const MbapTake take = takeMbapRequest(c.received);
    EXPECT_EQ(take.state, c.state);
    EXPECT_EQ(take.used, c.used);
    if (take.state == MbapTake::State::Request) {
        // The PDU follows the 7 header bytes, so "Whole" gives 12 - 7 = 5 bytes. The indexing is
        // valid only for a request, since other rows may be shorter than a header.
        EXPECT_EQ(take.request.pdu, Bytes(c.received.begin() + 7, c.received.begin() + c.used));
        EXPECT_EQ(take.request.unit, c.received[6]);
        EXPECT_EQ(take.request.transaction, (c.received[0] << 8) | c.received[1]);
    }
}

// The length field counts the unit byte and the PDU but not the 6 bytes up to its own end. In
// "WholeAndMore" it says 6, so 6 + 6 = 12 of the 15 bytes are used and three stay for the next
// request.
INSTANTIATE_TEST_SUITE_P(
    Framing, MbapTakeTest,
    testing::Values(
        MbapCase{"Empty", {}, MbapTake::State::NeedMore, 0},
        MbapCase{"HeaderCut", {0x12, 0x34, 0, 0, 0, 6}, MbapTake::State::NeedMore, 0},
        MbapCase{"PduCut", {0x12, 0x34, 0, 0, 0, 6, 1, 3, 0}, MbapTake::State::NeedMore, 0},
        MbapCase{"Whole", {0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}, MbapTake::State::Request, 12},
        MbapCase{"WholeAndMore",
                 {0, 1, 0, 0, 0, 6, 0xFF, 1, 0, 1, 0, 1, 0, 2, 0},
                 MbapTake::State::Request,
                 12},
        MbapCase{"SmallestPdu", {0, 1, 0, 0, 0, 2, 1, 0x2B}, MbapTake::State::Request, 8},
        MbapCase{"LargestPdu",
                 [] {
                     Bytes b{0, 1, 0, 0, 0, 254, 1};
                     // Length 254 is the unit byte plus the largest PDU, 253 bytes. The resize
                     // keeps the header and fills up to 260 bytes in all.
                     b.resize(7 + 253, 0x10);
                     return b;
                 }(),
                 MbapTake::State::Request, 260},
        MbapCase{"LengthTooLong", {0, 1, 0, 0, 0, 255, 1, 3}, MbapTake::State::Broken, 0},
        MbapCase{"LengthHuge", {0, 1, 0, 0, 0xFF, 0xFF, 1}, MbapTake::State::Broken, 0},
        MbapCase{"LengthWithoutFunction", {0, 1, 0, 0, 0, 1, 1}, MbapTake::State::Broken, 0},
        MbapCase{"LengthZero", {0, 1, 0, 0, 0, 0, 1}, MbapTake::State::Broken, 0},
        MbapCase{"OtherProtocol", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 2}, MbapTake::State::Broken, 0},
        // Text sent to the Modbus port is told apart before a whole header has come.
        MbapCase{"HttpRequest", {'G', 'E', 'T', ' ', '/'}, MbapTake::State::Broken, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MbapFrame, RepliesUnderTheRequestsTransactionAndUnit) {
    const Bytes pdu{0x03, 0x04, 0x41, 0x43, 0x33, 0x33};
    EXPECT_EQ(mbapFrame(0xBEEF, 0x11, pdu),
              (Bytes{0xBE, 0xEF, 0, 0, 0, 7, 0x11, 0x03, 0x04, 0x41, 0x43, 0x33, 0x33}));
    const Bytes frame = mbapFrame(7, 1, Bytes{0x83, 0x0B});
    // Requests and replies share the header layout, so the request parser can read a reply too.
    const MbapTake again = takeMbapRequest(frame);
    ASSERT_EQ(again.state, MbapTake::State::Request);
    EXPECT_EQ(again.request.pdu, (Bytes{0x83, 0x0B}));
}

} // namespace
