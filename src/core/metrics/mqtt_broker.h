#pragma once

#include <optional>
#include <string>

// An MQTT broker to publish to, and who the bench is to it: read from serve's options and from
// the program's settings alike. Plain text work; the client itself is MqttPublisher's, which a
// build may lack.

// What a build without the MQTT client says when a broker is asked for.
inline constexpr const char* kNoMqttClientText = "this build has no MQTT client";

// A host name or address, and its port.
struct MqttBroker {
    std::string host;
    int port = 1883;

    bool operator==(const MqttBroker&) const = default;
};

// "HOST[:PORT]", "[::1]:1883": a broker; nothing when it is not one.
std::optional<MqttBroker> parseMqttBroker(const std::string& text);

// Topic levels the bench's topics go under ("lab/bench-1"): no wildcards and no empty level,
// which would make a filter or a topic no one asked for; at most 200 characters.
bool isMqttTopicPrefix(const std::string& prefix);
// A client id: 1 to 128 characters.
bool isMqttClientId(const std::string& id);

// The bench's topic prefix and client id: what was asked for, or by default from the supply's
// name ("tavrin/bench-1", "tavrin-bench-1").
std::string mqttTopicPrefixFor(const std::string& asked, const std::string& supply);
std::string mqttClientIdFor(const std::string& asked, const std::string& supply);

struct MqttCredentials {
    std::string username; // empty: none
    std::string password; // never logged, shown or stored beside the settings
};

// The broker's user and password: from the file at `path` (username= and password= lines,
// blank lines and # comments, at most 100 lines read), or, when `path` is empty, from
// TAVRIN_MQTT_USERNAME and TAVRIN_MQTT_PASSWORD. Never from a command line, where every user
// of the machine can read them. False with `problem` when the file cannot be read or holds
// another kind of line; the problem names the line by its number only, as it may be the secret.
bool readMqttCredentials(const std::string& path, MqttCredentials& credentials,
                         std::string& problem);
