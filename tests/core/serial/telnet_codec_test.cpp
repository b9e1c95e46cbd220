// The telnet side of a port over the network, without sockets: escaping both ways, sequences cut
// anywhere between two reads, and the negotiation as a server would drive it.
#include "core/serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIac = TelnetCodec::kIac;
constexpr std::uint8_t kWill = TelnetCodec::kWill;
constexpr std::uint8_t kWont = TelnetCodec::kWont;
constexpr std::uint8_t kDo = TelnetCodec::kDo;
constexpr std::uint8_t kDont = TelnetCodec::kDont;
constexpr std::uint8_t kSb = TelnetCodec::kSb;
constexpr std::uint8_t kSe = TelnetCodec::kSe;
constexpr std::uint8_t kComPort = TelnetCodec::kComPort;
constexpr std::uint8_t kEcho = 1;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A codec that has offered its options and heard the server agree to all of them.
TelnetCodec agreed() {
    TelnetCodec codec;
    codec.opening();
    Bytes data;
    Bytes reply;
    const Bytes yes{kIac, kDo,  0,     kIac, kWill, 0,   kIac,    kDo,
                    3,    kIac, kWill, 3,    kIac,  kDo, kComPort};
    codec.receive(yes.data(), yes.size(), data, reply);
    return codec;
}

struct ReceiveCase {
    const char* name;
    Bytes wire;  // what the server sent
    Bytes data;  // what reaches the program
    Bytes reply; // what the codec answers
};

// From a codec that has agreed on binary both ways.
const ReceiveCase kReceiveCases[] = {
    {"PlainData", {'1', '2', '.', '0', '0'}, {'1', '2', '.', '0', '0'}, {}},
    {"DoubledIacIsOneDataByte", {0x01, kIac, kIac, 0x02}, {0x01, kIac, 0x02}, {}},
    {"TwoDoubledIacs", {kIac, kIac, kIac, kIac}, {kIac, kIac}, {}},
    {"CrNulKeptInBinary", {13, 0}, {13, 0}, {}},
    {"NopAndGoAheadCarryNothing", {'a', kIac, 241, 'b', kIac, 249, 'c'}, {'a', 'b', 'c'}, {}},
    {"UnknownOptionOfferedIsRefused", {kIac, kWill, kEcho}, {}, {kIac, kDont, kEcho}},
    {"UnknownOptionAskedIsRefused", {kIac, kDo, 24}, {}, {kIac, kWont, 24}},
    {"AgreedOptionAgainIsNotAnswered", {kIac, kDo, 0, kIac, kWill, 3}, {}, {}},
    {"RefusalOfAnEnabledOptionIsAcknowledged", {kIac, kDont, 3}, {}, {kIac, kWont, 3}},
    {"ServerStopsBinaryIsAcknowledged", {kIac, kWont, 0}, {}, {kIac, kDont, 0}},
    {"DontForAnOptionOffNeedsNoAnswer", {kIac, kDont, kEcho}, {}, {}},
    {"SubnegotiationIsNotData",
     {'x', kIac, kSb, kComPort, 107, 0x30, kIac, kSe, 'y'},
     {'x', 'y'},
     {}},
    {"IacInsideSubnegotiationIsNotEnd",
     {kIac, kSb, kComPort, 101, 0, 0, kIac, kIac, kIac, kSe, 'z'},
     {'z'},
     {}},
    {"DataAroundNegotiation",
     {'O', 'K', kIac, kWill, kEcho, 10},
     {'O', 'K', 10},
     {kIac, kDont, kEcho}},
};

class TelnetReceive : public testing::TestWithParam<ReceiveCase> {};

TEST_P(TelnetReceive, WholeAndCutAtEveryByte) {
    const ReceiveCase& c = GetParam();
    // The same bytes in one read, and cut in two at every place: nothing may depend on where a
    // read ends.
    for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
        TelnetCodec codec = agreed();
        Bytes data;
        Bytes reply;
        codec.receive(c.wire.data(), cut, data, reply);
        codec.receive(c.wire.data() + cut, c.wire.size() - cut, data, reply);
        EXPECT_EQ(data, c.data) << "cut at " << cut;
        EXPECT_EQ(reply, c.reply) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetReceive, testing::ValuesIn(kReceiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetCodec, OpeningOffersBinaryNoGoAheadAndComPort) {
    TelnetCodec codec;
    EXPECT_EQ(codec.opening(), (Bytes{kIac, kWill, 0, kIac, kWill, 3, kIac, kWill, kComPort, kIac,
                                      kDo, 0, kIac, kDo, 3}));
    EXPECT_EQ(codec.portControl(), TelnetCodec::PortControl::Pending);
}

TEST(TelnetCodec, ServerThatOffersFirstIsAnsweredOnceEach) {
    // A server that speaks first (before the client's own offers went out) gets one answer per
    // option it raises.
    TelnetCodec codec;
    Bytes data;
    Bytes reply;
    const Bytes server{kIac, kWill, 3, kIac, kDo,   3, kIac, kWill, kEcho,
                       kIac, kDo,   0, kIac, kWill, 0, kIac, kDo,   kComPort};
    codec.receive(server.data(), server.size(), data, reply);
    EXPECT_EQ(reply, (Bytes{kIac, kDo, 3, kIac, kWill, 3, kIac, kDont, kEcho, kIac, kWill, 0, kIac,
                            kDo, 0, kIac, kWill, kComPort}));
    EXPECT_EQ(codec.portControl(), TelnetCodec::PortControl::Accepted);
    EXPECT_TRUE(codec.sendsBinary());
    EXPECT_TRUE(codec.receivesBinary());
    EXPECT_TRUE(data.empty());
}

TEST(TelnetCodec, ComPortAcceptedOrRefused) {
    struct Case {
        const char* name;
        Bytes answer;
        TelnetCodec::PortControl control;
    } const cases[] = {
        {"agreed", {kIac, kDo, kComPort}, TelnetCodec::PortControl::Accepted},
        {"refused", {kIac, kDont, kComPort}, TelnetCodec::PortControl::Refused},
        {"half a refusal", {kIac, kDont}, TelnetCodec::PortControl::Pending},
        {"not yet", {kIac, kDo, 0}, TelnetCodec::PortControl::Pending},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        codec.opening();
        Bytes data;
        Bytes reply;
        codec.receive(c.answer.data(), c.answer.size(), data, reply);
        EXPECT_EQ(codec.portControl(), c.control) << c.name;
        // A refusal of what was asked for is not answered (the server's DONT ends it).
        EXPECT_TRUE(reply.empty()) << c.name;
    }
}

TEST(TelnetCodec, PortSettingsAre8N1AtTheBaudWithLinesRaised) {
    const Bytes expected = cat({
        {kIac, kSb, kComPort, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}, // 115200
        {kIac, kSb, kComPort, 2, 8, kIac, kSe},                      // 8 data bits
        {kIac, kSb, kComPort, 3, 1, kIac, kSe},                      // no parity
        {kIac, kSb, kComPort, 4, 1, kIac, kSe},                      // one stop bit
        {kIac, kSb, kComPort, 5, 1, kIac, kSe},                      // no flow control
        {kIac, kSb, kComPort, 5, 8, kIac, kSe},                      // DTR on
        {kIac, kSb, kComPort, 5, 11, kIac, kSe},                     // RTS on
    });
    EXPECT_EQ(TelnetCodec::portSettings(115200), expected);
}

TEST(TelnetCodec, IacInsideARequestValueIsDoubled) {
    // 0xFF00FF01 as a rate: each 0xFF of the value is sent twice.
    const Bytes request = TelnetCodec::portSettings(0xFF00FF01u);
    const Bytes first(request.begin(), request.begin() + 12);
    EXPECT_EQ(first,
              (Bytes{kIac, kSb, kComPort, 1, kIac, kIac, 0x00, kIac, kIac, 0x01, kIac, kSe}));
}

TEST(TelnetCodec, ReportedBaudFromTheServersAnswer) {
    struct Case {
        const char* name;
        Bytes wire;
        std::optional<std::uint32_t> baud;
    } const cases[] = {
        {"9600", {kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80, kIac, kSe}, 9600},
        {"with a doubled IAC",
         {kIac, kSb, kComPort, 101, 0, 0, kIac, kIac, 0x00, kIac, kSe},
         0xFF00u},
        {"short answer", {kIac, kSb, kComPort, 101, 0, 0x25, kIac, kSe}, std::nullopt},
        {"another command's answer", {kIac, kSb, kComPort, 102, 8, kIac, kSe}, std::nullopt},
        {"another option", {kIac, kSb, 24, 101, 0, 0, 0x25, 0x80, kIac, kSe}, std::nullopt},
        {"not ended", {kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80}, std::nullopt},
        {"broken by another command",
         {kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80, kIac, kDo},
         std::nullopt},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            TelnetCodec codec = agreed();
            Bytes data;
            Bytes reply;
            codec.receive(c.wire.data(), cut, data, reply);
            codec.receive(c.wire.data() + cut, c.wire.size() - cut, data, reply);
            EXPECT_EQ(codec.reportedBaud(), c.baud) << c.name << ", cut at " << cut;
            EXPECT_TRUE(data.empty()) << c.name;
        }
    }
}

TEST(TelnetCodec, OverlongSubnegotiationIsSkippedAndDataFollows) {
    TelnetCodec codec = agreed();
    Bytes wire{kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80};
    wire.insert(wire.end(), 10000, 0x41);
    wire.insert(wire.end(), {kIac, kSe, 'o', 'k'});
    Bytes data;
    Bytes reply;
    codec.receive(wire.data(), wire.size(), data, reply);
    EXPECT_EQ(data, (Bytes{'o', 'k'}));
    EXPECT_FALSE(codec.reportedBaud().has_value());
}

TEST(TelnetCodec, EscapeDoublesIacAndGuardsCrOutsideBinary) {
    const Bytes data{'A', kIac, 13, 10, kIac, kIac, 13};
    Bytes binary;
    agreed().escape(data.data(), data.size(), binary);
    EXPECT_EQ(binary, (Bytes{'A', kIac, kIac, 13, 10, kIac, kIac, kIac, kIac, 13}));

    // The server refused binary: a CR goes out as CR NUL, and one received as CR NUL is one CR.
    TelnetCodec text;
    text.opening();
    Bytes ignored;
    Bytes reply;
    const Bytes refusal{kIac, kDont, 0, kIac, kWont, 0};
    text.receive(refusal.data(), refusal.size(), ignored, reply);
    EXPECT_FALSE(text.sendsBinary());
    Bytes wire;
    text.escape(data.data(), data.size(), wire);
    EXPECT_EQ(wire, (Bytes{'A', kIac, kIac, 13, 0, 10, kIac, kIac, kIac, kIac, 13, 0}));
    const Bytes received{13, 0, 'x', 13, 10, 0};
    Bytes got;
    text.receive(received.data(), received.size(), got, reply);
    EXPECT_EQ(got, (Bytes{13, 'x', 13, 10, 0}));
}

} // namespace
