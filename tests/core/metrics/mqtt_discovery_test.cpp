// The discovery configs, each parsed back by Python's own JSON reader.
#include "core/metrics/mqtt_discovery.h"

#include "core/metrics/reading_json.h"
#include "core/net/mqtt_command.h"
#include "core/protocol/setpoint.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Every leaf of the JSON object as "device.identifiers[0]" -> its JSON text ("\"V\"", 0.01);
// empty when the text is not one JSON object.
std::map<std::string, std::string> parsed(const std::string& payload) {
    // One folder serves all calls; each call overwrites both files, so the calls must not run at
    // the same time.
    static const TempFolder folder("discovery");
    const auto path = folder.path() / "payload.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << payload;
    // Objects add ".key" to the path and lists add "[i]", so {"device":{"identifiers":["x"]}}
    // prints device.identifiers[0], a tab and "x" with its quotes. json.dumps escapes tabs and
    // line ends inside values, so each value stays on one line. Bad JSON or a top level that is no
    // object ends Python with a non-zero exit code.
    const std::string script = "import json,sys\n"
                               "d=json.load(open(sys.argv[1]))\n"
                               "assert isinstance(d,dict)\n"
                               "def walk(p,v):\n"
                               "  if isinstance(v,dict):\n"
                               "    for k,x in v.items(): walk(p+'.'+k if p else k,x)\n"
                               "  elif isinstance(v,list):\n"
                               "    for i,x in enumerate(v): walk(p+'['+str(i)+']',x)\n"
                               "  else: print(p+'\\t'+json.dumps(v))\n"
                               "walk('',d)\n";
    std::ofstream(folder.path() / "walk.py", std::ios::trunc) << script;
    const std::string command =
        "python3 '" + (folder.path() / "walk.py").string() + "' '" + path.string() + "'";
    std::map<std::string, std::string> members;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return members;
    // A line longer than 1023 characters arrives in pieces, so everything is joined first and
    // split into lines afterwards.
    char buffer[1024];
    std::string out;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    // Python's exit code is known only here. A failure drops whatever was printed, so a caller
    // sees an empty map and not half an object.
    if (::pclose(pipe) != 0)
        return {};
    std::size_t at = 0;
    while (at < out.size()) {
        // A last line without a line end gives npos: substr then takes the rest, and the step
        // below moves to the end of the text, where npos + 1 would wrap to 0 and loop forever.
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            members[line.substr(0, tab)] = line.substr(tab + 1);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return members;
}

// The map holds JSON text, so a string is compared together with its quotes. Nothing is escaped
// here; the text must need no escaping.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The dot in the supply name is deliberate input: it must stay in device.name but become "_" in
// topics and identifiers.
DiscoverySubject subject(bool commands) {
    DiscoverySubject s;
    s.supplyName = "bench.1";
    s.topicPrefix = "lab/b1";
    s.version = "1.2.3";
    s.commands = commands;
    s.highestVolts = 12.3f; // as [LIMITS] keeps it
    return s;
}

// A reading as the publisher sends it, for the templates to point into.
std::string readingText() {
    BenchSnapshot bench;
    bench.supply = "bench.1";
    bench.linkUp = true;
    Reading reading;
    reading.volts = 12.0;
    reading.amps = 1.5;
    reading.watts = 18.0;
    reading.mode = SupplyMode::ConstantVoltage;
    // readingJson leaves out volts, amps, watts and mode when there is no last reading, and the
    // templates' fields could then not be found.
    bench.last = reading;
    bench.energyJoules = 3600.0;
    return readingJson(bench);
}

// Letters, digits, "-" and "_" stay; each other character becomes one "_", so "+#" gives two. This
// keeps out "/", "+" and "#", which have a meaning of their own in MQTT topics. An empty name
// falls back to "bench", so the topic level is never empty.
TEST(MqttDiscovery, NodeIdKeepsOnlyTopicSafeCharacters) {
    EXPECT_EQ(discoveryNodeId("bench-1_A"), "bench-1_A");
    EXPECT_EQ(discoveryNodeId("lab-pi.4001"), "lab-pi_4001");
    EXPECT_EQ(discoveryNodeId("a/b+#c d"), "a_b__c_d");
    EXPECT_EQ(discoveryNodeId(""), "bench");
}

TEST(MqttDiscovery, EachEntityIsAConfigTheHubCanRead) {
    struct Expected {
        std::string topic;
        std::string deviceClass; // empty: none
        std::string unit;
        std::string stateClass;
        std::string command; // the set/<what> level; empty: read only
    };
    // The order counts: entry i is compared with message i, and the checks after the loop pick
    // messages by index.
    const std::vector<Expected> readOnly = {
        {"homeassistant/sensor/bench_1/voltage/config", "voltage", "V", "measurement", ""},
        {"homeassistant/sensor/bench_1/current/config", "current", "A", "measurement", ""},
        {"homeassistant/sensor/bench_1/power/config", "power", "W", "measurement", ""},
        {"homeassistant/sensor/bench_1/energy/config", "energy", "Wh", "total_increasing", ""},
        {"homeassistant/binary_sensor/bench_1/output/config", "power", "", "", ""},
    };
    // Allowing writes must add its three entities after the read-only ones and leave those
    // unchanged.
    std::vector<Expected> writing = readOnly;
    writing.push_back(
        {"homeassistant/number/bench_1/voltage_setpoint/config", "voltage", "V", "", "voltage"});
    writing.push_back(
        {"homeassistant/number/bench_1/current_setpoint/config", "current", "A", "", "current"});
    writing.push_back({"homeassistant/switch/bench_1/output_switch/config", "", "", "", "output"});

    const std::string reading = readingText();
    for (const bool commands : {false, true}) {
        SCOPED_TRACE(commands ? "writes allowed" : "writes refused");
        const auto messages = discoveryMessages(subject(commands));
        const auto& expected = commands ? writing : readOnly;
        // Fatal on purpose: the loop indexes both lists with the same i.
        ASSERT_EQ(messages.size(), expected.size());
        std::set<std::string> uniqueIds;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Expected& e = expected[i];
            SCOPED_TRACE(e.topic);
            EXPECT_EQ(messages[i].topic, e.topic);
            // Not const, because operator[] is used to read it: a missing member comes back as
            // empty text. That also inserts the key, so the count() checks below work only for
            // keys not yet looked up.
            auto m = parsed(messages[i].payload);
            ASSERT_FALSE(m.empty()) << messages[i].payload;
            EXPECT_EQ(m["availability_topic"], quoted("lab/b1/availability"));
            EXPECT_EQ(m["payload_available"], quoted("online"));
            EXPECT_EQ(m["payload_not_available"], quoted("offline"));
            EXPECT_EQ(m["device.name"], quoted("bench.1"));
            EXPECT_EQ(m["device.identifiers[0]"], quoted("tavrin_bench_1"));
            EXPECT_EQ(m["device.manufacturer"], quoted("Tavrin Assistant"));
            EXPECT_EQ(m["device.model"], quoted("Tavrin Assistant"));
            EXPECT_EQ(m["device.sw_version"], quoted("1.2.3"));
            EXPECT_FALSE(m["name"].empty());
            // rfind with position 0 tests for a prefix; the opening quote belongs to the JSON
            // text.
            EXPECT_EQ(m["unique_id"].rfind("\"tavrin_bench_1_", 0), 0u) << m["unique_id"];
            uniqueIds.insert(m["unique_id"]);
            // Empty text here means that the member is absent. A member present with an empty
            // string would read as two quotes and fail.
            EXPECT_EQ(m["device_class"], e.deviceClass.empty() ? "" : quoted(e.deviceClass));
            EXPECT_EQ(m["unit_of_measurement"], e.unit.empty() ? "" : quoted(e.unit));
            EXPECT_EQ(m["state_class"], e.stateClass.empty() ? "" : quoted(e.stateClass));

            if (m.count("value_template") != 0) {
                // The template reads a member the reading really has.
                EXPECT_EQ(m["state_topic"], quoted("lab/b1/reading"));
                const std::string tmpl = m["value_template"];
                const std::size_t at = tmpl.find("value_json.");
                ASSERT_NE(at, std::string::npos) << tmpl;
                // "value_json." is 11 characters long. For a template such as "{{ value_json.volts
                // }}" the scan stops at the space after the name and the field is volts.
                std::size_t end = at + 11;
                while (end < tmpl.size() &&
                       (std::isalnum(static_cast<unsigned char>(tmpl[end])) || tmpl[end] == '_'))
                    ++end;
                const std::string field = tmpl.substr(at + 11, end - at - 11);
                EXPECT_NE(reading.find("\"" + field + "\":"), std::string::npos) << field;
            }

            if (e.command.empty()) {
                // A read-only entity must offer no command topic at all, also when writes are
                // allowed for others.
                EXPECT_EQ(m.count("command_topic"), 0u);
                continue;
            }
            // The hub's command goes to the topic serve already takes, in a form it accepts.
            EXPECT_EQ(m["command_topic"], quoted("lab/b1/set/" + e.command));
            if (e.command == "output") {
                for (const char* key : {"payload_on", "payload_off"}) {
                    // Drops the JSON quotes, since the hub sends the bare word as the command.
                    const std::string word = m[key].substr(1, m[key].size() - 2);
                    EXPECT_NE(mqttCommand("output", word).action, ScpiCommand::Action::Refused)
                        << key;
                }
            } else {
                // min, step and max are JSON numbers, so their text has no quotes and goes to
                // mqttCommand as it is. The top of the range must be accepted as a setpoint write,
                // otherwise the hub would offer a value that is refused.
                EXPECT_EQ(m["min"], "0");
                EXPECT_NE(mqttCommand(e.command, m["step"]).action, ScpiCommand::Action::Refused);
                EXPECT_EQ(mqttCommand(e.command, m["max"]).action,
                          ScpiCommand::Action::WriteSetpoint);
            }
        }
        // The set drops duplicates, so equal sizes mean that no two entities share a unique_id.
        EXPECT_EQ(uniqueIds.size(), messages.size());
    }
    // The operator's limit bounds the voltage number; without one the supply's range holds.
    const auto messages = discoveryMessages(subject(true));
    // Messages 5 and 6 are the voltage and current setpoints, after the five read-only entities.
    // As a float 12.3 is really about 12.3000002, and the config must still show the short form.
    EXPECT_EQ(parsed(messages[5].payload)["max"], "12.3");
    const std::string amps = parsed(messages[6].payload)["max"];
    // Compared as numbers, so the way the limit is written does not matter, but it must read back
    // to exactly the same value.
    EXPECT_EQ(std::stod(amps), static_cast<double>(setpointFacts(Setpoint::Current).limit));
}

TEST(MqttDiscovery, ThePrefixIsTheFirstLevel) {
    DiscoverySubject s = subject(false);
    // The prefix may have several levels; it takes the place of "homeassistant" in each topic.
    s.prefix = "hub/discovery";
    for (const DiscoveryMessage& message : discoveryMessages(s))
        EXPECT_EQ(message.topic.rfind("hub/discovery/", 0), 0u) << message.topic;
}

} // namespace
