#pragma once

#include <optional>
#include <string>
#include <vector>

// The retained config messages that let a home-automation hub that follows MQTT discovery
// (sensors, a binary sensor, numbers and a switch found by topic) show a bench without being
// configured by hand. Plain text work: the publisher sends them at every connection.

// The discovery prefix when none is named.
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

// What the config messages describe.
struct DiscoverySubject {
    std::string prefix = kDefaultDiscoveryPrefix; // "<prefix>/<component>/<node>/<object>/config"
    std::string supplyName;                       // the bench's name: the node and the unique ids
    std::string topicPrefix; // the bench's own topics: reading, availability and set/...
    std::string version;     // the program's, shown with the device
    // Writes allowed: the setpoints as numbers and the output as a switch, on the command topics.
    bool commands = false;
    // The operator's limits, where set: the numbers' upper ends when below the supply's.
    std::optional<double> highestVolts;
    std::optional<double> highestAmps;
};

struct DiscoveryMessage {
    std::string topic;
    std::string payload; // a JSON object

    bool operator==(const DiscoveryMessage&) const = default;
};

// The node level of the topics: the supply's name with every character but [a-zA-Z0-9_-]
// as '_' ("bench.1" -> "bench_1"); "bench" for an empty name.
std::string discoveryNodeId(const std::string& supplyName);

// One message for each entity: voltage, current, power and energy sensors and the output as a
// binary sensor, read from the reading's JSON; with `commands`, also the voltage and current
// setpoints as numbers and the output as a switch.
std::vector<DiscoveryMessage> discoveryMessages(const DiscoverySubject& subject);
