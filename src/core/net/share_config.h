#pragma once

#include "core/metrics/mqtt_broker.h"
#include "core/net/net_server.h"
#include "core/settings/network_settings.h"

#include <chrono>
#include <optional>
#include <string>

// "[ADDR:]PORT": "5025", "0.0.0.0:502", "[::1]:5025". Port 0 lets the system pick one; without an
// address, `host` is taken.
std::optional<ListenAddress> parseListenAddress(const std::string& text,
                                                const std::string& host = "127.0.0.1");

// Where the readings of the Monitor's polls go: a Prometheus scrape endpoint and an MQTT broker,
// and the names they go by (empty: derived from the supply's name, itself derived from the port).
struct BenchConfig {
    std::optional<ListenAddress> metrics;
    std::optional<MqttBroker> mqtt;
    std::string mqttPrefix;
    std::string mqttClient;
    std::string mqttCredentials; // a path; read when publishing starts
    std::string mqttDiscovery;   // the discovery configs' prefix; empty: none
    std::string supplyName;

    bool any() const { return metrics || mqtt; }
};

// What the program's network share serves with, checked.
struct ShareConfig {
    NetServerConfig server; // its rules' line and envelope are the share's to fill in
    std::chrono::milliseconds watchdog{0};
    BenchConfig bench;

    bool servesFronts() const { return server.scpi || server.modbus; }
};

// The most connections a share or `serve` takes at once.
inline constexpr std::size_t kMostNetClients = 64;

// The settings as the share serves them; nothing, with a one-line reason naming the field, when
// one is wrong.
std::optional<ShareConfig> shareConfigOf(const NetworkSettings& settings, std::string& problem);
