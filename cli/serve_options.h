#pragma once

#include "core/net/address_range.h"
#include "core/net/net_server.h"
#include "core/net/share_config.h"
#include "core/protocol/float_order.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// An MQTT broker to publish to: a host name or address, and its port.
struct MqttBroker {
    std::string host;
    int port = 1883;
};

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

    // Readings for the engines a lab runs: a Prometheus scrape endpoint and an MQTT broker, fed
    // by a poller at `interval` (which runs only when one of them is asked for).
    std::optional<ListenAddress> metrics;
    std::optional<MqttBroker> mqtt;
    std::string mqttPrefix;      // empty: "tavrin/<supply name>"
    std::string mqttClientId;    // empty: "tavrin-<supply name>"
    std::string mqttCredentials; // a file of username= and password= lines
    std::string supplyName;      // empty: derived from the port
    std::string csvPath;         // the readings as CSV as well
    std::chrono::milliseconds interval{1000};
};

// The name a bench goes by when none is given: the port without /dev/ or a scheme, with every
// character that is not a letter, digit, '.', '_' or '-' as '-' ("/dev/ttyUSB0" -> "ttyUSB0",
// "socket://lab-pi:4001" -> "lab-pi-4001"), so it fits a label and a topic level.
std::string supplyNameOf(const std::string& port);

// "HOST[:PORT]", "[::1]:1883": a broker; nothing when it is not one.
std::optional<MqttBroker> parseMqttBroker(const std::string& text);

// The SCPI socket's conventional port; served there when no front is named.
inline constexpr std::uint16_t kDefaultScpiPort = 5025;
