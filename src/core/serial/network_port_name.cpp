/*
 * Recognises port names that carry a network scheme, splits them into host and TCP port, and puts
 * a failed open into words. The scheme prefix alone makes a name a network one; the parser tests
 * it again, strips it and checks the rest, so a name can be recognised and still not parse.
 * Parsing looks only at the text, so a name it accepts may still fail to resolve or connect.
 */
#include "core/serial/network_port_name.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view kRawScheme = "socket://";
constexpr std::string_view kTelnetScheme = "rfc2217://";

// The prefix must be given in lower case, since only the text is folded; the folding covers ASCII
// letters and ignores the locale.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool validService(std::string_view digits) {
    // Five digits at most keep the value at 99999 or less, so the sum cannot overflow; "65536"
    // passes here and fails the range check below. Leading zeros count towards the length: "00080"
    // is accepted, "000080" is not.
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool validHost(std::string_view host) {
    if (host.empty())
        return false;
    for (const char c : host) {
        // Nothing that could make the resolver read it as something other than one host.
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '[' || c == ']' ||
            static_cast<unsigned char>(c) >= 0x7F)
            return false;
    }
    return true;
}

} // namespace

bool isNetworkPortName(std::string_view name) {
    return startsWithNoCase(name, kRawScheme) || startsWithNoCase(name, kTelnetScheme);
}

std::optional<NetworkPortAddress> parseNetworkPortName(std::string_view name) {
    NetworkPortAddress address;
    if (startsWithNoCase(name, kRawScheme)) {
        address.kind = NetworkPortAddress::Kind::RawTcp;
        name.remove_prefix(kRawScheme.size());
    } else if (startsWithNoCase(name, kTelnetScheme)) {
        address.kind = NetworkPortAddress::Kind::Rfc2217;
        name.remove_prefix(kTelnetScheme.size());
    } else {
        return std::nullopt;
    }
    std::string_view host;
    std::string_view service;
    if (!name.empty() && name.front() == '[') {
        // An IPv6 address: "[::1]:2000".
        const std::size_t close = name.find(']');
        // The size test comes before the index, so a name ending at the bracket is never read past
        // its end. In "[::1]:2000" close is 4: the host is the 3 characters from 1, the service
        // starts at 6.
        if (close == std::string_view::npos || close + 1 >= name.size() || name[close + 1] != ':')
            return std::nullopt;
        host = name.substr(1, close - 1);
        service = name.substr(close + 2);
        if (host.find(':') == std::string_view::npos)
            return std::nullopt;
        for (const char c : host) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                             (c >= 'A' && c <= 'F') || c == ':' || c == '.';
            if (!hex)
                return std::nullopt;
        }
    } else {
        // Splitting at the last colon leaves "::1" as the host of "::1:2000", and the colon test
        // below then refuses it: an IPv6 address needs its brackets.
        const std::size_t colon = name.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = name.substr(0, colon);
        service = name.substr(colon + 1);
        if (!validHost(host) || host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    if (host.empty() || !validService(service))
        return std::nullopt;
    address.host = std::string(host);
    address.service = std::string(service);
    return address;
}

std::string describeNetworkOpenProblem(std::string_view name, const OpenResult& result) {
    if (!parseNetworkPortName(name))
        return "not a network port name (socket://HOST:PORT or rfc2217://HOST:PORT)";
    switch (result.error) {
    case OpenError::None:
        break;
    case OpenError::NotFound:
        // NotFound also covers a host that was reached but refused the connection; only the system
        // code tells the two apart.
        return result.systemCode == ECONNREFUSED ? "connection refused" : "host not found";
    case OpenError::TimedOut:
        return "no answer from the host";
    case OpenError::Busy:
        return "busy, in use by another program";
    case OpenError::PermissionDenied:
        return "permission denied";
    case OpenError::NotATty:
        return "not a serial port";
    case OpenError::SettingsRefused:
        return "the server refuses the serial settings";
    case OpenError::NotSupported:
        return "ports over the network are not supported on this platform";
    case OpenError::System:
        return result.systemCode != 0 ? std::strerror(result.systemCode) : "connection failed";
    }
    return {};
}
