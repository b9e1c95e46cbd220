// Replies to our Modbus requests as their bytes come in: complete or not, ours or not.
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_reply.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bytes with their CRC appended, low byte first.
std::vector<std::uint8_t> framed(const char* hex) {
    std::vector<std::uint8_t> bytes = bytesFromHex(hex);
    // The CRC has to be computed before anything is appended, since it covers only the bytes in
    // front of it.
    const std::uint16_t crc = modbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// The table names its requests with these values, and requestOf turns them into real frames when
// the test runs.
enum class Request { ReadVout, ReadCoil0, OutputOn, WriteVset };

ModbusFrame requestOf(Request request) {
    switch (request) {
    case Request::ReadVout:
        return buildReadHolding(1, 0x0000);
    case Request::ReadCoil0:
        return buildReadCoils(1, 0x0000);
    case Request::OutputOn:
        return buildWriteCoil(1, 0x0001, true);
    case Request::WriteVset:
        // The data is 12.5 as a float, 41480000H, with its least significant byte first.
        return buildWriteRegisters(1, 0x0004, {0x00, 0x00, 0x48, 0x41});
    }
    // Reached only by a value that is none of the enumerators; it gives the function a result on
    // that path too.
    return {};
}

// One reply together with the request it is held against, since the same bytes can be right for
// one request and wrong for another.
struct ReplyCase {
    const char* name;
    Request request;
    std::vector<std::uint8_t> reply;
    ModbusReplyState state;
    const char* data; // Valid: the data bytes; Invalid: the problem; Exception: the code
};

// Replies made with framed() carry a matching CRC, so what is wrong with them is found by the rule
// the case names and not by the CRC check. Those from bytesFromHex bring their own CRC bytes, and
// 00 00 stands for a damaged one. A damaged CRC outweighs the rest: an exception reply that has
// one is Invalid, not Exception. The echo of a coil switched off is an intact frame, yet it is
// refused after a request to switch on, because 00 00 stands where FF 00 was sent.
const ReplyCase kReplyCases[] = {
    {"HoldingRead", Request::ReadVout, framed("01 03 04 00 00 48 41"), ModbusReplyState::Valid,
     "00 00 48 41"},
    {"HoldingReadTrailingBytesIgnored", Request::ReadVout,
     [] {
         auto bytes = framed("01 03 04 00 00 48 41");
         bytes.push_back(0xFF);
         return bytes;
     }(),
     ModbusReplyState::Valid, "00 00 48 41"},
    {"HoldingReadOneByteShort", Request::ReadVout,
     [] {
         // Eight of nine bytes, all correct so far, mean waiting for more. Judging the CRC at this
         // point would throw away a good reply that is merely late.
         auto bytes = framed("01 03 04 00 00 48 41");
         bytes.pop_back();
         return bytes;
     }(),
     ModbusReplyState::Incomplete, ""},
    {"OnlyTheAddress", Request::ReadVout, bytesFromHex("01"), ModbusReplyState::Incomplete, ""},
    {"Nothing", Request::ReadVout, {}, ModbusReplyState::Incomplete, ""},
    {"DamagedCrc", Request::ReadVout, bytesFromHex("01 03 04 00 00 48 41 00 00"),
     ModbusReplyState::Invalid, "CRC error"},
    {"AnotherSlave", Request::ReadVout, framed("02 03 04 00 00 48 41"), ModbusReplyState::Invalid,
     "from slave 2, asked 1"},
    {"AnotherFunction", Request::ReadVout, framed("01 04 04 00 00 48 41"),
     ModbusReplyState::Invalid, "function code 04H, asked 03H"},
    {"WrongByteCount", Request::ReadVout, framed("01 03 02 00 00"), ModbusReplyState::Invalid,
     "byte count 2"},
    {"Exception", Request::ReadVout, framed("01 83 02"), ModbusReplyState::Exception, "02"},
    {"ExceptionWithBadCrc", Request::ReadVout, bytesFromHex("01 83 02 00 00"),
     ModbusReplyState::Invalid, "CRC error"},
    {"CoilOn", Request::ReadCoil0, framed("01 01 01 01"), ModbusReplyState::Valid, "01"},
    {"CoilCountOfTwoBytes", Request::ReadCoil0, framed("01 01 02 01 00"), ModbusReplyState::Invalid,
     "byte count 2"},
    {"WriteCoilEcho", Request::OutputOn, bytesFromHex("01 05 00 01 FF 00 DD FA"),
     ModbusReplyState::Valid, ""},
    {"WriteCoilEchoOfOff", Request::OutputOn, bytesFromHex("01 05 00 01 00 00 9C 0A"),
     ModbusReplyState::Invalid, "echo does not match the request"},
    {"WriteRegisters", Request::WriteVset, framed("01 10 00 04 00 02"), ModbusReplyState::Valid,
     ""},
    {"WriteRegistersOtherAddress", Request::WriteVset, framed("01 10 00 06 00 02"),
     ModbusReplyState::Invalid, "address or quantity does not match the request"},
    {"WriteRefused", Request::WriteVset, framed("01 90 03"), ModbusReplyState::Exception, "03"},
};

class ModbusReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(ModbusReply, Judged) {
    const ReplyCase& c = GetParam();
    // The request goes in as well, because the expected slave, function code, byte count and echo
    // are all taken from it.
    const ModbusReplyCheck check = checkModbusReply(requestOf(c.request), c.reply);
    // Stops at a wrong state, since the state decides which field of the result is worth comparing
    // below.
    ASSERT_EQ(check.state, c.state);
    // The text column of the table changes its meaning with the state, so each branch compares it
    // with a different field.
    switch (c.state) {
    case ModbusReplyState::Valid:
        EXPECT_EQ(hexString(check.data), c.data);
        break;
    case ModbusReplyState::Invalid:
        EXPECT_EQ(check.problem, c.data);
        break;
    case ModbusReplyState::Exception:
        // The single code is passed as an array of one byte, so that 2 becomes "02" as written in
        // the table.
        EXPECT_EQ(hexString(&check.exceptionCode, 1), c.data);
        break;
    // An unfinished reply has neither data nor a problem to compare; its state says it all.
    case ModbusReplyState::Incomplete:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModbusReply, testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusReplyText, ExceptionCodes) {
    EXPECT_EQ(modbusExceptionText(0x01), "illegal function");
    EXPECT_EQ(modbusExceptionText(0x02), "illegal data address");
    EXPECT_EQ(modbusExceptionText(0x03), "illegal data value");
    // This code comes out as its number, in two hex digits followed by H, instead of a
    // description.
    EXPECT_EQ(modbusExceptionText(0x0B), "exception 0BH");
}

} // namespace
