// Names of ports over the network: what is one, its parts, and what is refused before any
// connection is tried.
#include "core/serial/network_port_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// A name can be meant for the network and still be malformed, so the two answers are separate.
// Where valid is false, the kind, host and service are fillers that are never compared.
struct NameCase {
    const char* name;
    const char* port;
    bool network; // taken for a network port at all
    bool valid;
    NetworkPortAddress::Kind kind;
    const char* host;
    const char* service;
};

using Kind = NetworkPortAddress::Kind;

// The scheme alone, in either case, decides whether a name is taken for the network; the rest
// decides whether it is valid. Ports run from 1 to 65535, so 0 and 65536 are the nearest refused
// values. An IPv6 host needs brackets, because in "::1:2000" nothing shows where the host ends,
// and it loses them in the parsed host. The service stays text.
const NameCase kNames[] = {
    {"RawByAddress", "socket://127.0.0.1:2000", true, true, Kind::RawTcp, "127.0.0.1", "2000"},
    {"RawByName", "socket://bench-3.lab:4001", true, true, Kind::RawTcp, "bench-3.lab", "4001"},
    {"Telnet", "rfc2217://10.0.0.7:2217", true, true, Kind::Rfc2217, "10.0.0.7", "2217"},
    {"SchemeInCapitals", "RFC2217://host:1", true, true, Kind::Rfc2217, "host", "1"},
    {"Ipv6InBrackets", "socket://[::1]:65535", true, true, Kind::RawTcp, "::1", "65535"},
    {"NoPort", "socket://host", true, false, Kind::RawTcp, "", ""},
    {"EmptyPort", "socket://host:", true, false, Kind::RawTcp, "", ""},
    {"PortZero", "socket://host:0", true, false, Kind::RawTcp, "", ""},
    {"PortTooHigh", "socket://host:65536", true, false, Kind::RawTcp, "", ""},
    {"PortNotDigits", "socket://host:http", true, false, Kind::RawTcp, "", ""},
    {"NoHost", "rfc2217://:2000", true, false, Kind::RawTcp, "", ""},
    {"PathAfterPort", "socket://host:2000/x", true, false, Kind::RawTcp, "", ""},
    {"UserInfo", "socket://user@host:2000", true, false, Kind::RawTcp, "", ""},
    {"SpaceInHost", "socket://a b:2000", true, false, Kind::RawTcp, "", ""},
    {"Ipv6WithoutBrackets", "socket://::1:2000", true, false, Kind::RawTcp, "", ""},
    {"Ipv6NotClosed", "socket://[::1:2000", true, false, Kind::RawTcp, "", ""},
    {"BracketsNotIpv6", "socket://[host]:2000", true, false, Kind::RawTcp, "", ""},
    {"DevicePath", "/dev/ttyUSB0", false, false, Kind::RawTcp, "", ""},
    {"OtherScheme", "telnet://host:23", false, false, Kind::RawTcp, "", ""},
    {"SchemeOnly", "socket:/", false, false, Kind::RawTcp, "", ""},
    {"Empty", "", false, false, Kind::RawTcp, "", ""},
};

class NetworkPortName : public testing::TestWithParam<NameCase> {};

TEST_P(NetworkPortName, Parts) {
    const NameCase& c = GetParam();
    EXPECT_EQ(isNetworkPortName(c.port), c.network);
    const auto address = parseNetworkPortName(c.port);
    // Has to be an ASSERT: the comparisons below read through the address, which must not happen
    // when a name expected to be valid was refused.
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(address->kind, c.kind);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->service, c.service);
}

INSTANTIATE_TEST_SUITE_P(Names, NetworkPortName, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test beside the table of the same name; the table's tests carry the prefix "Names/", so
// the two suites stay apart.
TEST(NetworkPortName, ProblemsInAFewWords) {
    struct Case {
        const char* port;
        OpenResult result;
        const char* words;
    } const cases[] = {
        {"socket://host:1", {OpenError::NotFound, 0}, "host not found"},
        {"socket://host:1", {OpenError::NotFound, ECONNREFUSED}, "connection refused"},
        {"rfc2217://host:1", {OpenError::TimedOut, 0}, "no answer from the host"},
        {"rfc2217://host:1",
         {OpenError::SettingsRefused, 0},
         "the server refuses the serial settings"},
        {"socket://host:1",
         {OpenError::NotSupported, 0},
         "ports over the network are not supported on this platform"},
        {"socket://host",
         {OpenError::NotFound, 0},
         "not a network port name (socket://HOST:PORT or rfc2217://HOST:PORT)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeNetworkOpenProblem(c.port, c.result), c.words) << c.port;
}

} // namespace
