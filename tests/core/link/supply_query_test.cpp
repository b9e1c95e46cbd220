// Queries of the supply's values over a real pseudo-terminal, the supply played from a script: a
// reply is taken once it has its shape, a damaged or missing one never passes for a value, and a
// reply that comes too late is swallowed instead of answering the next request.
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/protocol/modbus_crc.h"
#include "support/scripted_supply.h"
#include "support/comma_locale.h"
#include "support/test_vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace std::chrono_literals;

namespace {

using Answer = ScriptedSupply::Answer;

// The defaults select the text command set; the text tests rely on that.
const ProtocolChoice kText{};

// The slave address keeps its default, which the expected requests show as 01. The order matters
// for float registers only; coil replies carry single bits.
ProtocolChoice modbus(int order = kOrderDCBA) {
    ProtocolChoice choice;
    choice.protocol = SupplyProtocol::Modbus;
    choice.floatOrder = order;
    return choice;
}

// A reply frame with its CRC.
std::string framed(std::vector<std::uint8_t> bytes) {
    // Computed before the two CRC bytes are appended, which go low byte first.
    const std::uint16_t crc = modbusCrc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    // Built from a range, so zero bytes inside the frame do not end the string.
    return std::string(bytes.begin(), bytes.end());
}

// The four bytes go out just as given, so the caller picks the byte order by how it lists them.
// The 04 before them is the byte count of two registers.
std::string floatReply(const std::uint8_t (&data)[4]) {
    return framed({0x01, 0x03, 0x04, data[0], data[1], data[2], data[3]});
}

// One coil fills one data byte, with its state in bit 0.
std::string coilReply(bool on) {
    return framed({0x01, 0x01, 0x01, static_cast<std::uint8_t>(on ? 1 : 0)});
}

class SupplyQueryTest : public testing::Test {
protected:
    // The queue is attached before the port opens, so the loop already serves both when the first
    // query goes out.
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        loop.attach(link, &queue);
        ASSERT_TRUE(link.open(pty.path(), 9600));
    }

    // Runs one query to its end on this thread; a generous bound, as every exchange has its own
    // deadline.
    QueryResult ask(SupplyQuantity quantity, const ProtocolChoice& protocol = kText,
                    QueryTiming timing = {200ms, 100ms}) {
        QueryResult result;
        bool ended = false;
        // The callback writes to locals of this call, and the loop below runs until it has set
        // ended.
        runQuery(queue, protocol, quantity, timing, [&](const QueryResult& r) {
            result = r;
            ended = true;
        });
        EXPECT_TRUE(loop.runUntil([&] { return ended; }, 10s));
        return result;
    }

    // The order of the members matters: link is built from loop, and queue from link and loop.
    // Destruction runs the other way, so the queue goes first and the pseudo-terminal last.
    Pty pty;
    LinkLoop loop;
    SupplyLink link{loop.wake()};
    ExchangeQueue queue{link, loop};
};

struct TextCase {
    const char* name;
    SupplyQuantity quantity;
    const char* request;
    // Bytes, then the delay before them, then the pause that splits them; empty bytes stand for a
    // supply that stays silent.
    Answer answer;
    QueryOutcome outcome;
    // Compared only when the outcome is Value; the failing cases leave it at 0.
    double number;      // Value of a number
    const char* detail; // otherwise
};

// Numbers are compared exactly, so each literal must be the double that its reply text parses to.
// The range is checked per quantity: 10.000 passes as an OCP setting, while 11.000 is refused as
// an output current even though it has three decimals.
const TextCase kTextCases[] = {
    {"Volts", SupplyQuantity::VoltageOut, "VOUT1?", {"12.34"}, QueryOutcome::Value, 12.34, ""},
    {"AmperesSplit",
     SupplyQuantity::CurrentOut,
     "IOUT1?",
     {"1.234", 0ms, 20ms},
     QueryOutcome::Value,
     1.234,
     ""},
    {"PowerWithLineEnd",
     SupplyQuantity::Power,
     "POWER?",
     {"24.00\r\n"},
     QueryOutcome::Value,
     24.0,
     ""},
    {"SetVoltage", SupplyQuantity::VoltageSet, "VSET1?", {"05.00"}, QueryOutcome::Value, 5.0, ""},
    {"SetCurrent", SupplyQuantity::CurrentSet, "ISET1?", {"2.000"}, QueryOutcome::Value, 2.0, ""},
    {"Ovp", SupplyQuantity::Ovp, "OVP1?", {"61.00"}, QueryOutcome::Value, 61.0, ""},
    {"Ocp", SupplyQuantity::Ocp, "OCP1?", {"10.000"}, QueryOutcome::Value, 10.0, ""},
    // Another number of decimals never takes the shape: taken as it stands at the deadline.
    {"UnshapedTakenAtTheDeadline",
     SupplyQuantity::VoltageOut,
     "VOUT1?",
     {"12.3"},
     QueryOutcome::Value,
     12.3,
     ""},
    {"Silence",
     SupplyQuantity::VoltageOut,
     "VOUT1?",
     {""},
     QueryOutcome::NoAnswer,
     0,
     "no answer within 200 ms"},
    {"NotANumber",
     SupplyQuantity::VoltageOut,
     "VOUT1?",
     {"ERR"},
     QueryOutcome::InvalidReply,
     0,
     "unexpected reply \"ERR\""},
    {"OutOfRange",
     SupplyQuantity::CurrentOut,
     "IOUT1?",
     {"11.000"},
     QueryOutcome::InvalidReply,
     0,
     "reply \"11.000\" is out of range"},
    {"ControlBytesShownEscaped",
     SupplyQuantity::Mode,
     "MOUT1?",
     {"C\x01"},
     QueryOutcome::InvalidReply,
     0,
     "unexpected reply \"C\\x01\""},
};

class TextQuery : public SupplyQueryTest, public testing::WithParamInterface<TextCase> {};

TEST_P(TextQuery, AnswerOrFailure) {
    const TextCase& c = GetParam();
    ScriptedSupply supply(pty, false, [&](const std::string&) -> std::optional<Answer> {
        // No answer at all, rather than an answer of zero bytes, is what lets the deadline pass.
        if (c.answer.bytes.empty())
            return std::nullopt;
        return c.answer;
    });
    const QueryResult result = ask(c.quantity);
    // Exactly one request, listed without its line end: a failed query is not asked again.
    EXPECT_EQ(supply.requests(), std::vector<std::string>{c.request});
    ASSERT_EQ(result.outcome, c.outcome) << result.detail;
    if (c.outcome == QueryOutcome::Value) {
        EXPECT_EQ(result.number, c.number);
    } else {
        // A failure names the request it belongs to, so the detail needs no mention of it.
        EXPECT_EQ(result.request, c.request);
        EXPECT_EQ(result.detail, c.detail);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextQuery, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupplyQueryTest, ShapedRepliesEndWithoutWaitingForTheDeadline) {
    ScriptedSupply supply(pty, false, [](const std::string& request) -> std::optional<Answer> {
        if (request == "MOUT1?")
            return Answer{"CC"};
        // The status is a single raw byte, here 0AH, which is also a line feed. It must count as
        // the value and not be dropped as a line end.
        if (request == "STATUS?")
            return Answer{"\n"};
        return Answer{"TAVRIN PSU\r\n"};
    });
    // A deadline far beyond the loop's bound: only the reply's shape can end these.
    const QueryTiming slow{60s, 100ms};
    // Declared outside the loop so that the last result, the identification, can be checked after
    // it.
    QueryResult result;
    bool ended = false;
    for (const SupplyQuantity quantity :
         {SupplyQuantity::Mode, SupplyQuantity::Status, SupplyQuantity::Identification}) {
        // Without this reset the flag of the previous query would end runUntil at once.
        ended = false;
        runQuery(queue, kText, quantity, slow, [&](const QueryResult& r) {
            result = r;
            ended = true;
        });
        ASSERT_TRUE(loop.runUntil([&] { return ended; }, 5s));
        ASSERT_EQ(result.outcome, QueryOutcome::Value);
    }
    // The line end that completes the identification is not part of its text.
    EXPECT_EQ(result.text, "TAVRIN PSU");
    EXPECT_EQ(supply.requests(), (std::vector<std::string>{"MOUT1?", "STATUS?", "*IDN?"}));
}

TEST_F(SupplyQueryTest, ALateReplyDoesNotAnswerTheNextRequest) {
    // VOUT1? is answered 400 ms late, after its 200 ms deadline; IOUT1? at once.
    ScriptedSupply supply(pty, false, [](const std::string& request) -> std::optional<Answer> {
        if (request == "VOUT1?")
            return Answer{"12.00", 400ms};
        return Answer{"1.500"};
    });
    const QueryTiming timing{200ms, 500ms};
    // Returns at about 200 ms with nothing received; "12.00" is still to come, some 200 ms later.
    const QueryResult missed = ask(SupplyQuantity::VoltageOut, kText, timing);
    EXPECT_EQ(missed.outcome, QueryOutcome::NoAnswer);
    // Asked at once, so the stale "12.00" can arrive around this exchange. Only "1.500" may become
    // its result.
    const QueryResult next = ask(SupplyQuantity::CurrentOut, kText, timing);
    ASSERT_EQ(next.outcome, QueryOutcome::Value);
    EXPECT_EQ(next.number, 1.5);
}

// The parameter is the floatOrder number and also the index into kFloat12_2.inOrder, so the two
// must count the orders alike; 0 is DCBA.
class ModbusOrderQuery : public SupplyQueryTest, public testing::WithParamInterface<int> {};

TEST_P(ModbusOrderQuery, ReadsTheFloatInTheChosenOrder) {
    const int order = GetParam();
    ScriptedSupply supply(pty, true, [order](const std::string&) -> std::optional<Answer> {
        return Answer{floatReply(kFloat12_2.inOrder[order])};
    });
    const QueryResult result = ask(SupplyQuantity::Ovp, modbus(order));
    ASSERT_EQ(result.outcome, QueryOutcome::Value) << result.detail;
    // 12.2 has no exact binary form, and the float nearest to it differs from the double 12.2. The
    // expected value is therefore the float widened to double.
    EXPECT_EQ(result.number, static_cast<double>(12.2f));
    ASSERT_EQ(supply.requests().size(), 1u);
    // The same in each order: the choice changes how the reply is decoded, not what is asked.
    // Register 0008H, two registers, then the CRC.
    EXPECT_EQ(hexString(supply.requests()[0]), "01 03 00 08 00 02 45 C9");
}

INSTANTIATE_TEST_SUITE_P(Orders, ModbusOrderQuery, testing::Values(0, 1, 2, 3));

TEST_F(SupplyQueryTest, ModbusModeFromTheOutputCoilThenTheCcCoil) {
    // The test changes both coils between queries while the script reads them by reference;
    // atomics keep that sound even if the script runs on another thread.
    std::atomic<bool> output{false};
    std::atomic<bool> cc{true};
    ScriptedSupply supply(pty, true, [&](const std::string& request) -> std::optional<Answer> {
        // Byte 3 of a request is the low byte of the coil address: 01H is the output coil, 00H the
        // CC coil.
        return Answer{coilReply(request[3] == 0x01 ? output : cc)};
    });
    EXPECT_EQ(ask(SupplyQuantity::Mode, modbus()).mode, SupplyMode::Off);
    EXPECT_EQ(supply.requests().size(), 1u) << "with the output off, CV or CC does not matter";
    output = true;
    EXPECT_EQ(ask(SupplyQuantity::Mode, modbus()).mode, SupplyMode::ConstantCurrent);
    cc = false;
    EXPECT_EQ(ask(SupplyQuantity::Mode, modbus()).mode, SupplyMode::ConstantVoltage);
    const auto requests = supply.requests();
    // One request with the output off, then two for each of the other queries: 1 + 2 + 2. Entries
    // 1 and 2 are the second query, output coil first.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(hexString(requests[1]), "01 01 00 01 00 01 AC 0A");
    EXPECT_EQ(hexString(requests[2]), "01 01 00 00 00 01 FD CA");
}

TEST_F(SupplyQueryTest, ModbusPowerIsVoltsTimesAmperes) {
    ScriptedSupply supply(pty, true, [](const std::string& request) -> std::optional<Answer> {
        // 12.5 V (41480000H) and 2.0 A (40000000H), order DCBA.
        if (request[3] == 0x00)
            return Answer{floatReply({0x00, 0x00, 0x48, 0x41})};
        // Any register but 0000H gets the current; the check of the second request below pins that
        // to 0002H.
        return Answer{floatReply({0x00, 0x00, 0x00, 0x40})};
    });
    const QueryResult result = ask(SupplyQuantity::Power, modbus());
    ASSERT_EQ(result.outcome, QueryOutcome::Value) << result.detail;
    // 12.5, 2.0 and their product are exact in binary, so no tolerance is needed.
    EXPECT_EQ(result.number, 25.0);
    ASSERT_EQ(supply.requests().size(), 2u);
    EXPECT_EQ(hexString(supply.requests()[1]), "01 03 00 02 00 02 65 CB");
}

struct ModbusFailureCase {
    const char* name;
    // A std::string because frames hold zero bytes; literals with such bytes need their length
    // given, or they would end at the first one. Empty means silence.
    std::string reply;
    QueryOutcome outcome;
    const char* detail;
};

// Each reply but the damaged, the truncated and the empty one has a valid CRC, so it is refused
// for its content. The bytes 00 00 41 40 read in DCBA give 40410000H, 3.015625: a plausible
// voltage, refused only because the supply keeps two decimals.
const ModbusFailureCase kModbusFailures[] = {
    {"Silence", "", QueryOutcome::NoAnswer, "no answer within 200 ms"},
    {"Exception", framed({0x01, 0x83, 0x02}), QueryOutcome::InvalidReply,
     "exception 02H (illegal data address)"},
    {"DamagedCrc", std::string("\x01\x03\x04\x00\x00\x48\x41\x00\x00", 9),
     QueryOutcome::InvalidReply, "CRC error"},
    {"AnotherSlave", framed({0x02, 0x03, 0x04, 0x00, 0x00, 0x48, 0x41}), QueryOutcome::InvalidReply,
     "from slave 2, asked 1"},
    {"Truncated", std::string("\x01\x03\x04\x00", 4), QueryOutcome::InvalidReply,
     "incomplete reply (4 bytes)"},
    // 7F800000H, infinity, in order DCBA: no reading of this supply.
    {"NotAReading", framed({0x01, 0x03, 0x04, 0x00, 0x00, 0x80, 0x7F}), QueryOutcome::InvalidReply,
     "value inf is no reading of the supply in byte order 0 (DCBA)"},
    // 12.00 V as a supply in order ABCD sends it: a subnormal in DCBA, which would print 0.00.
    {"SubnormalFromAnotherOrder", floatReply({0x41, 0x40, 0x00, 0x00}), QueryOutcome::InvalidReply,
     "value 2.305e-41 is no reading of the supply in byte order 0 (DCBA)"},
    // 12.00 V as a supply in order CDAB sends it: 3.015625 in DCBA, within range.
    {"MoreDecimalsThanTheSupplyKeeps", floatReply({0x00, 0x00, 0x41, 0x40}),
     QueryOutcome::InvalidReply,
     "value 3.01562 is no reading of the supply in byte order 0 (DCBA)"},
};

class ModbusFailure : public SupplyQueryTest,
                      public testing::WithParamInterface<ModbusFailureCase> {};

TEST_P(ModbusFailure, NeverAValue) {
    const ModbusFailureCase& c = GetParam();
    ScriptedSupply supply(pty, true, [&](const std::string&) -> std::optional<Answer> {
        if (c.reply.empty())
            return std::nullopt;
        return Answer{c.reply};
    });
    const QueryResult result = ask(SupplyQuantity::VoltageOut, modbus());
    EXPECT_EQ(result.outcome, c.outcome);
    // Function and register, both in hex: a read of holding registers from 0000H, the output
    // voltage.
    EXPECT_EQ(result.request, "03H 0000H");
    EXPECT_EQ(result.detail, c.detail);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModbusFailure, testing::ValuesIn(kModbusFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The reason of a miss reaches the Monitor tab's status line: a decimal point in any locale.
TEST_F(SupplyQueryTest, TheRefusedValueIsWrittenWithAPointUnderACommaLocale) {
    ScriptedSupply supply(pty, true, [](const std::string&) -> std::optional<Answer> {
        return Answer{floatReply({0x00, 0x00, 0x41, 0x40})};
    });
    // Copied, because a later setlocale call may overwrite the string that this one returns.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (useCommaLocale() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    // Formatted while the comma locale is active. If it gave "1.5", the point in the detail below
    // would prove nothing.
    std::snprintf(probe, sizeof probe, "%g", 1.5);
    const QueryResult result = ask(SupplyQuantity::VoltageSet, modbus());
    // Restored before the checks, so that they and the tests after this one run in the locale
    // found at the start.
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
    EXPECT_EQ(result.outcome, QueryOutcome::InvalidReply);
    EXPECT_EQ(result.detail, "value 3.01562 is no reading of the supply in byte order 0 (DCBA)");
}

TEST_F(SupplyQueryTest, ClosedPortAndUnavailableQueriesEndAtOnce) {
    QueryResult result;
    bool ended = false;
    // The Modbus side offers no identification. The loop is not run here, so the callback has to
    // come from within runQuery itself.
    runQuery(queue, modbus(), SupplyQuantity::Identification, {}, [&](const QueryResult& r) {
        result = r;
        ended = true;
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.outcome, QueryOutcome::Unavailable);

    // A query waiting for its reply when the port closes.
    ended = false;
    // The port is open and no scripted supply is attached, so the query stays pending and its
    // callback has not run yet.
    runQuery(queue, kText, SupplyQuantity::VoltageOut, {}, [&](const QueryResult& r) {
        result = r;
        ended = true;
    });
    EXPECT_FALSE(ended);
    // Closing must end the pending query before close returns, as no loop runs between this line
    // and the check.
    ASSERT_TRUE(link.close());
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.outcome, QueryOutcome::PortClosed);

    ended = false;
    // Asked on a closed port, a query ends within the call with the same outcome as one cut off by
    // the close.
    runQuery(queue, kText, SupplyQuantity::VoltageOut, {}, [&](const QueryResult& r) {
        result = r;
        ended = true;
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.outcome, QueryOutcome::PortClosed);
}

} // namespace
