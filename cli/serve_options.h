#pragma once

#include "core/metrics/mqtt_broker.h"
#include "core/net/address_range.h"
#include "core/net/net_server.h"
#include "core/net/share_config.h"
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

    // Readings for the engines a lab runs: a Prometheus scrape endpoint and an MQTT broker, fed
    // by a poller at `interval` (which runs only when one of them is asked for).
    std::optional<ListenAddress> metrics;
    std::optional<MqttBroker> mqtt;
    std::string mqttPrefix;      // empty: "tavrin/<supply name>"
    std::string mqttClientId;    // empty: "tavrin-<supply name>"
    std::string mqttCredentials; // a file of username= and password= lines
    std::string mqttDiscovery;   // the discovery prefix; empty: no discovery configs
    std::string supplyName;      // empty: derived from the port
    std::string csvPath;         // the readings as CSV as well
    std::chrono::milliseconds interval{1000};
};

// The SCPI socket's conventional port; served there when no front is named.
inline constexpr std::uint16_t kDefaultScpiPort = 5025;
