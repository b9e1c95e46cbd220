/*
 * Builds the MQTT messages from which a hub learns the bench's sensors and, when commands are
 * allowed, its controls. discoveryMessages first lists the entities, each carrying its own JSON
 * members as text, then wraps each one with what they share: the availability topic and the device
 * block. The helpers return fragments that start with a comma, so they can be joined in any order
 * after a first member. Nothing is sent here; the caller gets the messages in the order of the
 * list.
 */
#include "core/metrics/mqtt_discovery.h"

#include "core/metrics/reading_json.h"
#include "core/protocol/setpoint.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

// The program names itself as the device's maker and model: the supply behind it may be any.
constexpr const char* kProgram = "Tavrin Assistant";

// to_chars gives the shortest text that reads back as the same double, with a '.' in every locale,
// so 0.01 stays "0.01" and 30.0 becomes "30". That form fits in the 32 characters.
std::string number(double value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
}

// component and object become topic levels, and object also ends the unique id; name is the label
// in the payload.
struct Entity {
    const char* component;
    const char* object;
    const char* name;
    // Further members, each starting with a comma.
    std::string members;
};

std::string member(const char* key, const std::string& value) {
    // Only the value goes through jsonString, so the key must be text that needs no escaping.
    // Numbers cannot use this helper, as they would come out as strings; setpoint writes min, max
    // and step itself.
    return std::string(",\"") + key + "\":" + jsonString(value);
}

std::string sensor(const std::string& reading, const char* deviceClass, const char* unit,
                   const char* stateClass, const char* field) {
    // The sensors share one topic and differ in the field their template picks: "volts" gives "{{
    // value_json.volts }}". The field must therefore be a member of the JSON published there.
    return member("state_topic", reading) + member("device_class", deviceClass) +
           member("unit_of_measurement", unit) + member("state_class", stateClass) +
           member("value_template", std::string("{{ value_json.") + field + " }}");
}

// The output as the hub's ON and OFF, which are also what the command topic takes.
const std::string kOutputTemplate = "{{ 'ON' if value_json.output else 'OFF' }}";

// The supply's range, or the operator's lower limit, in the supply's own steps.
std::string setpoint(Setpoint which, std::optional<double> highest) {
    const SetpointFacts& facts = setpointFacts(which);
    // The operator's limit can only lower the range; one above the supply's own limit has no
    // effect.
    double top = static_cast<double>(facts.limit);
    if (highest && *highest < top)
        top = *highest;
    // A limit kept as a float (12.3 as 12.30000019) is shown as the supply's steps give it.
    const double scale = std::pow(10.0, facts.decimals);
    // Rounds down to a whole step: with two decimals, 12.345 becomes 12.34. The small addition
    // covers products that land just under a whole number, such as 0.29 * 100 =
    // 28.999999999999996, which would otherwise lose a step and give 0.28.
    top = std::floor(top * scale + 1e-6) / scale;
    return member("unit_of_measurement", std::string(facts.unit)) +
           ",\"min\":0,\"max\":" + number(top) + ",\"step\":" + number(1.0 / scale) +
           member("mode", "box");
}

} // namespace

std::string discoveryNodeId(const std::string& supplyName) {
    if (supplyName.empty())
        return "bench";
    // The '.' that supplyNameOf keeps is replaced here, so "lab.pi-1" becomes "lab_pi-1". The loop
    // works byte by byte, and a letter of two bytes in UTF-8 gives two underscores.
    std::string node = supplyName;
    for (char& c : node) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!kept)
            c = '_';
    }
    return node;
}

std::vector<DiscoveryMessage> discoveryMessages(const DiscoverySubject& subject) {
    const std::string node = discoveryNodeId(subject.supplyName);
    const std::string reading = subject.topicPrefix + "/reading";
    std::vector<Entity> entities = {
        {"sensor", "voltage", "Voltage", sensor(reading, "voltage", "V", "measurement", "volts")},
        {"sensor", "current", "Current", sensor(reading, "current", "A", "measurement", "amps")},
        {"sensor", "power", "Power", sensor(reading, "power", "W", "measurement", "watts")},
        {"sensor", "energy", "Energy",
         sensor(reading, "energy", "Wh", "total_increasing", "energy_Wh")},
        {"binary_sensor", "output", "Output",
         member("state_topic", reading) + member("device_class", "power") +
             member("value_template", kOutputTemplate)},
    };
    // Without commands no entity with a command topic is announced, and the hub is offered
    // readings only.
    if (subject.commands) {
        entities.push_back({"number", "voltage_setpoint", "Voltage setpoint",
                            member("device_class", "voltage") +
                                member("command_topic", subject.topicPrefix + "/set/voltage") +
                                setpoint(Setpoint::Voltage, subject.highestVolts)});
        entities.push_back({"number", "current_setpoint", "Current setpoint",
                            member("device_class", "current") +
                                member("command_topic", subject.topicPrefix + "/set/current") +
                                setpoint(Setpoint::Current, subject.highestAmps)});
        // The switch takes its state from the readings, so it follows what the supply reports
        // rather than the last command. kOutputTemplate yields exactly the ON and OFF named in
        // state_on and state_off.
        entities.push_back({"switch", "output_switch", "Output switch",
                            member("command_topic", subject.topicPrefix + "/set/output") +
                                member("state_topic", reading) +
                                member("value_template", kOutputTemplate) +
                                member("payload_on", "ON") + member("payload_off", "OFF") +
                                member("state_on", "ON") + member("state_off", "OFF")});
    }
    // The same block goes into each message, and its shared identifier lets the hub group the
    // entities as one device. An empty supply name falls back to the node "bench", and an empty
    // version leaves sw_version out.
    const std::string device =
        ",\"device\":{\"name\":" +
        jsonString(subject.supplyName.empty() ? node : subject.supplyName) + ",\"identifiers\":[" +
        jsonString("tavrin_" + node) + "]" + member("manufacturer", kProgram) +
        member("model", kProgram) +
        (subject.version.empty() ? std::string() : member("sw_version", subject.version)) + "}";
    std::vector<DiscoveryMessage> messages;
    for (const Entity& entity : entities) {
        DiscoveryMessage message;
        // With the prefix "hub" and the supply "bench-1", the voltage sensor's topic is
        // "hub/sensor/bench-1/voltage/config".
        message.topic =
            subject.prefix + "/" + entity.component + "/" + node + "/" + entity.object + "/config";
        // "name" has to stay first, as it is the one member written without a leading comma. The
        // unique id joins node and object, for example "tavrin_bench-1_voltage", so it differs
        // between the entities of one bench.
        message.payload = "{\"name\":" + jsonString(entity.name) +
                          member("unique_id", "tavrin_" + node + "_" + entity.object) +
                          member("availability_topic", subject.topicPrefix + "/availability") +
                          member("payload_available", "online") +
                          member("payload_not_available", "offline") + entity.members + device +
                          "}";
        messages.push_back(std::move(message));
    }
    return messages;
}
