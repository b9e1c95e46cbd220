#pragma once

#include "core/serial/serial_device.h"

#include <optional>
#include <string>
#include <string_view>

// A port reached over the network, named as "socket://HOST:PORT" (the bytes as they are, over
// TCP) or "rfc2217://HOST:PORT" (telnet, with the far side's serial settings set from here).
struct NetworkPortAddress {
    enum class Kind { RawTcp, Rfc2217 };
    Kind kind = Kind::RawTcp;
    std::string host;    // a name or an address; an IPv6 address without its brackets
    std::string service; // the TCP port, as digits
};

// Whether the name asks for a port over the network (it may still be malformed).
bool isNetworkPortName(std::string_view name);
// The parts of a network port's name; nothing when the name is not one or is malformed (no host,
// a TCP port outside 1..65535, anything after the port).
std::optional<NetworkPortAddress> parseNetworkPortName(std::string_view name);

// Why a network port did not open, in a few words: "connection refused", "host not found"...
std::string describeNetworkOpenProblem(std::string_view name, const OpenResult& result);
