// Where a Modbus RTU frame ends: lengths from the function code, the CRC check, the silence.
#include "core/protocol/modbus_framing.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how the end of a frame is found while its bytes are still arriving. Each length case
// gives the same bytes to the request and the reply function, because the two directions can
// differ in length for one function code. A length of 0 means that it cannot be told from these
// bytes. The other tests cover the CRC in the last two bytes and the pause between frames at each
// line speed.
struct LengthCase {
    const char* name;
    const char* bytes; // what has arrived so far
    std::size_t request;
    std::size_t reply;
};

class ModbusFramingLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ModbusFramingLength, FromTheFunctionCode) {
    const std::vector<std::uint8_t> bytes = bytesFromHex(GetParam().bytes);
    EXPECT_EQ(modbusRequestLength(bytes.data(), bytes.size()), GetParam().request);
    EXPECT_EQ(modbusReplyLength(bytes.data(), bytes.size()), GetParam().reply);
}

// Where a byte count exists, it sets the length. A read reply with count 04 has 3 + 4 + 2 = 9
// bytes, and a register write with count 04 has 7 + 4 + 2 = 13. Before that seventh byte arrives
// the request length is 0, though the reply to it is fixed at 8.
INSTANTIATE_TEST_SUITE_P(
    Frames, ModbusFramingLength,
    testing::Values(LengthCase{"Nothing", "", 0, 0}, LengthCase{"AddressOnly", "01", 0, 0},
                    LengthCase{"ReadCoils", "01 01", 8, 0},
                    LengthCase{"ReadCoilsReplyCount", "01 01 01", 8, 6},
                    LengthCase{"ReadHoldingReplyOfFour", "01 03 04", 8, 9},
                    LengthCase{"WriteCoil", "01 05", 8, 8},
                    LengthCase{"WriteRegistersBeforeCount", "01 10 00 04 00 02", 0, 8},
                    LengthCase{"WriteRegistersFourBytes", "01 10 00 04 00 02 04", 13, 8},
                    LengthCase{"Exception", "01 83", 0, 5},
                    LengthCase{"UnknownFunction", "01 2B", 0, 0}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST(ModbusFramingCrc, TheLastTwoBytesAreTheCrcLowByteFirst) {
    for (const CrcVector& v : kCrcVectors) {
        std::vector<std::uint8_t> frame = bytesFromHex(v.frame);
        frame.push_back(static_cast<std::uint8_t>(v.crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(v.crc >> 8));
        SCOPED_TRACE(v.frame);
        // Four bytes are the least that count as a frame: address, function code and CRC. A
        // shorter one is refused even though its CRC is right.
        EXPECT_EQ(hasValidCrc(frame.data(), frame.size()), frame.size() >= 4);
        std::swap(frame[frame.size() - 1], frame[frame.size() - 2]);
        // If both CRC bytes are equal, swapping them changes nothing and the frame stays valid, so
        // such a vector is left out.
        if (v.crc >> 8 != (v.crc & 0xFF))
            EXPECT_FALSE(hasValidCrc(frame.data(), frame.size())) << "high byte first";
    }
    const std::vector<std::uint8_t> reply = bytesFromHex("01 03 04 41 43 33 33 4B 3E");
    EXPECT_TRUE(hasValidCrc(reply.data(), reply.size()));
    // One byte short, the last two bytes are 33 4B, which are not the CRC of the six before them.
    EXPECT_FALSE(hasValidCrc(reply.data(), 8));
}

TEST(ModbusFramingSilence, ThreeAndAHalfCharactersUpTo19200) {
    struct Row {
        int baud;
        long micros;
    };
    // The figures fit ten bits per character, so 35 bit times: 35 / 9600 s is 3645.8 µs, given as
    // 3646. Above 19200 baud the pause stays at 1750 µs instead of shrinking further.
    const Row rows[] = {{300, 116667}, {1200, 29167}, {9600, 3646},
                        {19200, 1823}, {38400, 1750}, {115200, 1750}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.baud);
        EXPECT_EQ(modbusSilence(r.baud).count(), r.micros);
    }
}

} // namespace
