// The program's [NETWORK] section: what a file gives (defaults for what it lacks, "none" for a
// front not served), and how the share reads the values the operator typed.
#include "core/net/share_config.h"
#include "core/settings/network_settings.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

TEST(NetworkSettings, MissingKeysGiveTheSafeDefaultsAndASaveReadsBack) {
    TempFolder folder("share-config");
    ASSERT_TRUE(folder.isValid());
    // The IniFile is given its path before the file exists; the content is written below and must
    // be found by the later load.
    IniFile ini((folder.path() / "param.ini").string());
    {
        // Binary mode keeps the CR LF pairs as written on a platform that translates line ends.
        // The enclosing block closes the stream, so the text is on disk before the load.
        std::ofstream out(ini.path(), std::ios::binary);
        out << "[SETVAL]\r\nVSET=05.00\r\n[NETWORK]\r\nON=1\r\nMODBUSTCP=1502\r\n";
    }
    NetworkSettings read = loadNetworkSettings(ini);
    // Default-constructed settings stand for the missing keys, so only the two keys the file holds
    // are changed before comparing.
    NetworkSettings expected;
    expected.on = true;
    expected.modbus = "1502";
    EXPECT_EQ(read, expected);
    // The comparison above would still pass if a default changed on both sides, so the defaults
    // that matter are also spelled out: writes off, SCPI on 5025, loopback address only.
    EXPECT_FALSE(read.allowWrites);
    EXPECT_EQ(read.scpi, "5025");
    EXPECT_EQ(read.address, "127.0.0.1");

    // A front switched off survives as "none"; everything else as typed.
    read.scpi.clear();
    read.allowWrites = true;
    read.allowFrom = "10.0.0.0/8, ::1";
    read.watchdogSeconds = "2.5";
    read.tcpOrder = 3;
    ASSERT_TRUE(saveNetworkSettings(ini, read));
    // Read as raw text, because the round trip alone does not show how "off" is stored. Were the
    // key simply left out, the next load would bring back the default 5025 and switch the front on
    // again.
    std::u16string scpi;
    ini.readString(u"NETWORK", u"SCPI", scpi);
    EXPECT_EQ(scpi, u"none");
    // The stored "none" comes back as an empty text, which is what the cleared field holds.
    EXPECT_EQ(loadNetworkSettings(ini), read);
}

TEST(NetworkSettings, TheReadingsKeysDefaultOffAndReadBackAsTyped) {
    TempFolder folder("share-bench");
    ASSERT_TRUE(folder.isValid());
    IniFile ini((folder.path() / "param.ini").string());
    {
        std::ofstream out(ini.path(), std::ios::binary);
        out << "[NETWORK]\r\nON=1\r\n";
    }
    NetworkSettings settings = loadNetworkSettings(ini);
    // An absent key leaves these fields empty. METRICS therefore starts switched off, unlike SCPI,
    // whose absent key means port 5025.
    EXPECT_EQ(settings.metrics, "");
    EXPECT_EQ(settings.mqtt, "");
    EXPECT_EQ(settings.mqttDiscovery, ""); // off
    EXPECT_EQ(settings.supplyName, "");

    // "none" is only a port's word: as a name it is kept. A path keeps every character.
    settings.metrics = "0.0.0.0:9110";
    settings.mqtt = "broker.lab:1884";
    settings.mqttPrefix = "none";
    settings.mqttClient = "bench 4 client";
    // The bytes C3 BC are one UTF-8 letter. The hex escape ends before the "r", which is no hex
    // digit; a following letter from a to f would be swallowed by it.
    settings.mqttCredentials = "/home/j\xC3\xBCrgen/mqtt credentials";
    settings.mqttDiscovery = "homeassistant";
    settings.supplyName = "none";
    ASSERT_TRUE(saveNetworkSettings(ini, settings));
    EXPECT_EQ(loadNetworkSettings(ini), settings);
    // The second save has to replace the port stored by the first one with "none"; leaving the old
    // value in place would start the metrics again on the next load.
    settings.metrics.clear();
    ASSERT_TRUE(saveNetworkSettings(ini, settings));
    std::u16string metrics;
    ini.readString(u"NETWORK", u"METRICS", metrics);
    EXPECT_EQ(metrics, u"none");
    EXPECT_EQ(loadNetworkSettings(ini), settings);
}

TEST(ShareConfig, ReadingsAloneAreServedAndTheirNamesAreChecked) {
    NetworkSettings settings;
    // Set directly, without a load that would turn it into an empty text, so shareConfigOf has to
    // understand the word itself.
    settings.scpi = "none";
    settings.metrics = "9110";
    settings.address = "0.0.0.0";
    // Blanks around the text are dropped and the brackets removed, giving host ::1 and port 1884.
    // The brackets separate an IPv6 address from its port; "::1:1883" is refused further down.
    settings.mqtt = " [::1]:1884 ";
    settings.supplyName = "bench-4";
    std::string problem;
    const auto config = shareConfigOf(settings, problem);
    // Fatal on failure, since the lines below dereference the result; the message shows why the
    // settings were refused.
    ASSERT_TRUE(config) << problem;
    // A configuration is returned although neither SCPI nor Modbus TCP is served: readings are
    // reason enough to run the share.
    EXPECT_FALSE(config->servesFronts());
    ASSERT_TRUE(config->bench.metrics);
    EXPECT_EQ(config->bench.metrics->host, "0.0.0.0");
    EXPECT_EQ(config->bench.metrics->port, 9110);
    EXPECT_EQ(config->bench.mqtt, (MqttBroker{"::1", 1884}));
    EXPECT_EQ(config->bench.supplyName, "bench-4");
}

TEST(ShareConfig, ServesWhatIsTypedOnTheListenAddressUnlessOneIsNamed) {
    NetworkSettings settings;
    // A host typed with the port wins over the listen address. SCPI keeps its default bare port
    // and so ends up on ::1.
    settings.modbus = "0.0.0.0:1502";
    settings.address = "::1";
    // The semicolon separates two entries, a network and a single address.
    settings.allowFrom = "192.168.1.0/24;10.0.0.1";
    // Seconds are typed as decimal text and held in milliseconds: 0.5 becomes 500, and the
    // watchdog's 3 becomes 3000.
    settings.idleSeconds = "0.5";
    settings.watchdogSeconds = "3";
    settings.maxClients = " 4 ";
    std::string problem;
    const auto config = shareConfigOf(settings, problem);
    ASSERT_TRUE(config) << problem;
    ASSERT_TRUE(config->server.scpi);
    EXPECT_EQ(config->server.scpi->host, "::1");
    EXPECT_EQ(config->server.scpi->port, 5025);
    EXPECT_EQ(config->server.modbus->host, "0.0.0.0");
    EXPECT_EQ(config->server.modbus->port, 1502);
    ASSERT_EQ(config->server.allowFrom.size(), 2u);
    EXPECT_EQ(config->server.maxClients, 4u);
    EXPECT_EQ(config->server.idleTimeout, std::chrono::milliseconds(500));
    EXPECT_EQ(config->watchdog, std::chrono::milliseconds(3000));
    // Neither rule was set above, so these are the defaults carried through: writes refused and
    // float order 1.
    EXPECT_FALSE(config->server.rules.allowWrites);
    EXPECT_EQ(config->server.rules.tcpOrder, 1);
}

TEST(ShareConfig, RefusesWhatCannotBeServedNamingTheField) {
    // A case changes one field of otherwise default settings, so the refusal can only come from
    // that field or from its clash with a default.
    struct Case {
        std::function<void(NetworkSettings&)> change;
        const char* problemStart;
    };
    const Case cases[] = {
        {[](NetworkSettings& s) { s.scpi = "5025x"; }, "SCPI port 5025x:"},
        {[](NetworkSettings& s) { s.scpi = "65536"; }, "SCPI port 65536:"},
        {[](NetworkSettings& s) { s.modbus = "::1:502"; }, "Modbus TCP port ::1:502:"},
        {[](NetworkSettings& s) { s.modbus = "host.lan:502"; }, "Modbus TCP port host.lan:502:"},
        {[](NetworkSettings& s) { s.scpi = "none"; }, "No port to serve"},
        {[](NetworkSettings& s) { s.modbus = "127.0.0.1:5025"; }, "The SCPI and Modbus TCP"},
        {[](NetworkSettings& s) { s.address = "localhost"; }, "Listen address localhost:"},
        {[](NetworkSettings& s) { s.allowFrom = "10.0.0.0/33"; }, "Allow from 10.0.0.0/33:"},
        {[](NetworkSettings& s) { s.maxClients = "65"; }, "Max clients 65:"},
        {[](NetworkSettings& s) { s.maxClients = ""; }, "Max clients :"},
        {[](NetworkSettings& s) { s.idleSeconds = "0"; }, "Idle timeout 0:"},
        {[](NetworkSettings& s) { s.watchdogSeconds = "-1"; }, "Watchdog -1:"},
        {[](NetworkSettings& s) { s.tcpOrder = 4; }, "TCP float order 4:"},
        {[](NetworkSettings& s) { s.metrics = "91x"; }, "Metrics port 91x:"},
        {[](NetworkSettings& s) { s.metrics = "5025"; }, "The metrics port is the same"},
        {[](NetworkSettings& s) { s.mqtt = "broker lab"; }, "MQTT broker broker lab:"},
        {[](NetworkSettings& s) { s.mqtt = "broker:0"; }, "MQTT broker broker:0:"},
        {[](NetworkSettings& s) { s.mqtt = "::1:1883"; }, "MQTT broker ::1:1883:"},
        {[](NetworkSettings& s) { s.mqttPrefix = "lab/#"; }, "MQTT topic prefix lab/#:"},
        {[](NetworkSettings& s) { s.mqttPrefix = "lab//b"; }, "MQTT topic prefix lab//b:"},
        {[](NetworkSettings& s) { s.mqttClient = std::string(129, 'c'); }, "MQTT client id:"},
        {[](NetworkSettings& s) { s.mqttDiscovery = "/home"; }, "MQTT discovery prefix /home:"},
        {[](NetworkSettings& s) { s.supplyName = "bench/4"; }, "Supply name bench/4:"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one bad value cannot cause the refusal of the next.
        NetworkSettings settings;
        c.change(settings);
        std::string problem;
        EXPECT_FALSE(shareConfigOf(settings, problem)) << c.problemStart;
        // rfind with position 0 can match only at the start, so this tests a prefix: the message
        // must open with the field's name, and the rest of its wording is free.
        EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
    }
}

} // namespace
