#pragma once

#include "core/net/address_range.h"
#include "core/net/net_server.h"
#include "core/protocol/float_order.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The options of `tavrin-cli serve`, which take the rest of the command line.
struct ServeOptions {
    std::optional<ListenAddress> modbus;
    std::optional<ListenAddress> scpi;
    bool allowWrites = false;
    std::vector<AddressRange> allowFrom;
    std::size_t maxClients = 8;
    std::chrono::milliseconds idleTimeout{60000};
    std::chrono::milliseconds watchdog{0};
    // ABCD: the Modbus rules' own big-endian layout, and what most clients read a float as.
    int tcpOrder = kOrderABCD;
};

// The SCPI socket's conventional port; served there when no front is named.
inline constexpr std::uint16_t kDefaultScpiPort = 5025;

// Reads the arguments after "serve"; false with a one-line message when one is wrong.
bool parseServeOptions(const std::vector<std::string>& args, ServeOptions& options,
                       std::string& problem);

// "[ADDR:]PORT": "5025", "0.0.0.0:502", "[::1]:5025". Port 0 lets the system pick one.
std::optional<ListenAddress> parseListenAddress(const std::string& text);
