// Request frames, their CRC and the check of a 03H reply.
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_frame.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Pins down the exact bytes of the request builders, the CRC that closes them, and which received
// bytes count as an answer. The golden cases run from a builder call to a frame and then to spaced
// hex text, which is compared with the expected wire text. The reply cases run the other way, from
// hex text to bytes and into checkHoldingReply. No state is shared between the tests, so their
// order does not matter.
std::string hex(const std::uint8_t* bytes, int count) {
    return hexString(bytes, static_cast<std::size_t>(count));
}

std::vector<std::uint8_t> bytes(const std::string& hex) {
    return bytesFromHex(hex);
}

TEST(ModbusCrc, CheckValueAndEmptyInput) {
    const std::string digits = "123456789";
    EXPECT_EQ(modbusCrc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
              0x4B37);
    // With no bytes to work on, the result is the starting value FFFFH, and the null pointer must
    // not be read.
    EXPECT_EQ(modbusCrc16(nullptr, 0), 0xFFFF);
    // These are the bytes of the golden frame for slave 1, register 0. The CRC as a number is
    // 0BC4H, but that frame ends in C4 0B, because the low byte goes out first.
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(modbusCrc16(request, sizeof request), 0x0BC4);
}

struct FrameCase {
    const char* name;
    // A callable rather than a finished frame, so the builder runs inside the test body and a
    // failure in it is reported under the name of its case.
    std::function<ModbusFrame()> build;
    const char* wire;
};

class ModbusFrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(ModbusFrameTest, WireBytesAndZeroTail) {
    const ModbusFrame frame = GetParam().build();
    // The frame's own length sets how many bytes become text, so a length that is one off fails
    // here just as a wrong byte does.
    EXPECT_EQ(hex(frame.data(), frame.length), GetParam().wire);
    // The buffer beyond the frame stays zero-filled.
    for (int i = frame.length; i < ModbusFrame::kBufferSize; ++i)
        EXPECT_EQ(frame.bytes[static_cast<std::size_t>(i)], 0) << "byte " << i;
}

// Addresses, registers and quantities go out high byte first and the CRC low byte first: register
// 1234H is sent as 12 34. Reading a value asks for two registers (00 02), the size of one float,
// while reading a coil asks for one. A coil is switched on with FF 00 and off with 00 00.
INSTANTIATE_TEST_SUITE_P(
    Golden, ModbusFrameTest,
    testing::Values(
        FrameCase{"ReadHoldingSlave1Reg0", [] { return buildReadHolding(1, 0x0000); },
                  "01 03 00 00 00 02 C4 0B"},
        FrameCase{"CoilOn", [] { return buildWriteCoil(1, 0x0001, true); },
                  "01 05 00 01 FF 00 DD FA"},
        FrameCase{"CoilOff", [] { return buildWriteCoil(1, 0x0001, false); },
                  "01 05 00 01 00 00 9C 0A"},
        FrameCase{"ReadCoil0", [] { return buildReadCoils(1, 0x0000); }, "01 01 00 00 00 01 FD CA"},
        FrameCase{"ReadHoldingSlave0", [] { return buildReadHolding(slaveAddressOf(0), 0); },
                  "00 03 00 00 00 02 C5 DA"},
        FrameCase{"CoilOnSlave0", [] { return buildWriteCoil(slaveAddressOf(0), 0x000C, true); },
                  "00 05 00 0C FF 00 4D E8"},
        FrameCase{"ReadCoilSlave99", [] { return buildReadCoils(slaveAddressOf(99), 0x000C); },
                  "63 01 00 0C 00 01 35 8B"},
        FrameCase{"WriteRegisters",
                  [] {
                      // The caller hands over only the four data bytes. The builder adds the
                      // quantity 00 02 and the byte count 04, and keeps the data in the order
                      // given, so the float byte order is settled before this call.
                      return buildWriteRegisters(1, 0x0004, {0x41, 0x43, 0x33, 0x33});
                  },
                  "01 10 00 04 00 02 04 41 43 33 33 43 51"},
        FrameCase{"WriteRegistersSlave99",
                  [] {
                      return buildWriteRegisters(99, 0x000A, {0x00, 0x00, 0x3F, 0x80});
                  },
                  "63 10 00 0A 00 02 04 00 00 3F 80 96 39"},
        FrameCase{"HighAddressByteFirst", [] { return buildReadHolding(1, 0x1234); },
                  "01 03 12 34 00 02 80 BD"}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(ModbusFrame, SlaveAddressIsTheLowByteUnchecked) {
    EXPECT_EQ(slaveAddressOf(0), 0x00);
    EXPECT_EQ(slaveAddressOf(99), 0x63);
    // 1FFH loses its upper bit and -1 has all its bits set, so both end up as FFH, without an
    // error.
    EXPECT_EQ(slaveAddressOf(0x1FF), 0xFF);
    EXPECT_EQ(slaveAddressOf(-1), 0xFF);
}

struct ReplyCase {
    const char* name;
    const char* reply; // hex bytes as received
    std::uint8_t slave;
    bool accepted;
};

class ModbusReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ModbusReplyTest, OnlyACompleteIntactAnswerCounts) {
    const ReplyCase& c = GetParam();
    const std::vector<std::uint8_t> reply = bytes(c.reply);
    const auto data = checkHoldingReply(reply.data(), static_cast<int>(reply.size()), c.slave);
    // Must be an ASSERT: if the check refused a reply listed as accepted, going on would
    // dereference an empty optional below.
    ASSERT_EQ(data.has_value(), c.accepted);
    if (c.accepted) {
        // Data begins at index 3, after address, function code and byte count, and comes back in
        // the order received: 01 03 04 41 43 33 33 gives 41 43 33 33.
        EXPECT_EQ(hex(data->data(), 4), hex(reply.data() + 3, 4));
    }
}

// A whole answer has nine bytes: three of header, four of data, two of CRC. Six, seven or eight
// bytes are therefore refused, while bytes after the ninth do no harm. An exception reply has the
// function code with its top bit set, 83H for 03H.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ModbusReplyTest,
    testing::Values(ReplyCase{"Valid", "01 03 04 41 43 33 33 4B 3E", 1, true},
                    ReplyCase{"ValidOtherOrder", "01 03 04 33 33 41 43 74 D9", 1, true},
                    ReplyCase{"TrailingBytesIgnored", "01 03 04 41 43 33 33 4B 3E 01 05 00", 1,
                              true},
                    ReplyCase{"Empty", "", 1, false},
                    ReplyCase{"SixBytes", "01 03 04 41 43 33", 1, false},
                    ReplyCase{"SevenBytes", "01 03 04 41 43 33 33", 1, false},
                    ReplyCase{"EightBytes", "01 03 04 41 43 33 33 4B", 1, false},
                    ReplyCase{"OtherSlave", "02 03 04 41 43 33 33 78 3E", 1, false},
                    ReplyCase{"ExceptionReply", "01 83 02 C0 F1", 1, false},
                    // An exception reply padded by line noise to 9 bytes is still not an answer.
                    ReplyCase{"ExceptionPadded", "01 83 02 C0 F1 00 00 00 00", 1, false},
                    ReplyCase{"WrongFunction", "01 04 04 41 43 33 33 4B 3E", 1, false},
                    ReplyCase{"WrongByteCount", "01 03 02 41 43 33 33 4B 3E", 1, false},
                    ReplyCase{"WrongCrcLow", "01 03 04 41 43 33 33 4C 3E", 1, false},
                    ReplyCase{"WrongCrcHigh", "01 03 04 41 43 33 33 4B 3F", 1, false},
                    ReplyCase{"CrcSwapped", "01 03 04 41 43 33 33 3E 4B", 1, false},
                    ReplyCase{"DataCorrupted", "01 03 04 41 43 33 34 4B 3E", 1, false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ModbusReply, NullBufferIsNoAnswer) {
    // The length claims nine bytes, enough for a whole answer, so the refusal has to come from the
    // null pointer and not from a short count.
    EXPECT_FALSE(checkHoldingReply(nullptr, 9, 1).has_value());
}

} // namespace
