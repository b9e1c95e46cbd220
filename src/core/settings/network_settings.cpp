/*
 * Loads and saves the network section of the settings file, one key per field of NetworkSettings.
 * Text goes through the ascii and utf16 conversions on its way in and out, and the switches are
 * kept as 1 or 0. Loading and saving must stay mirror images: a key read through readText with
 * "none" as a meaningful value needs stored on the way out, and the credentials path passes
 * through decodeFolder and encodeFolder.
 */
#include "core/settings/network_settings.h"

#include "core/settings/monitor_settings.h"
#include "core/text/code_page.h"

namespace {

constexpr char16_t kSection[] = u"NETWORK";

constexpr char kNone[] = "none";

// A missing or empty key gives its default; "none" stands for a front that is not served, so
// that it survives a file whose missing keys mean the defaults.
std::string readText(const IniFile& ini, std::u16string_view key, const std::string& fallback) {
    std::u16string value;
    if (ini.readString(kSection, key, value) == 0)
        return fallback;
    const std::string text = ascii(value);
    return text == kNone ? std::string() : text;
}

// A text kept as typed: "none" is a name like any other here.
std::string readPlain(const IniFile& ini, std::u16string_view key) {
    std::u16string value;
    ini.readString(kSection, key, value);
    return ascii(value);
}

// Counterpart of readText for the ports. Written as an empty value, a cleared SCPI port would come
// back as the default 5025 at the next load; written as "none" it comes back empty.
std::string stored(const std::string& port) {
    return port.empty() ? kNone : port;
}

} // namespace

NetworkSettings loadNetworkSettings(const IniFile& ini) {
    // A default-constructed record supplies the fallbacks, so the defaults live in the struct's
    // initialisers alone.
    const NetworkSettings defaults;
    NetworkSettings settings;
    // Just the number 1 switches serving on; a missing key, 0 or 2 all leave it off.
    settings.on = ini.readInt(kSection, u"ON", 0) == 1;
    settings.scpi = readText(ini, u"SCPI", defaults.scpi);
    settings.modbus = readText(ini, u"MODBUSTCP", defaults.modbus);
    settings.address = readText(ini, u"ADDRESS", defaults.address);
    settings.allowWrites = ini.readInt(kSection, u"WRITES", 0) == 1;
    settings.allowFrom = readText(ini, u"ALLOWFROM", defaults.allowFrom);
    settings.maxClients = readText(ini, u"MAXCLIENTS", defaults.maxClients);
    settings.idleSeconds = readText(ini, u"IDLE", defaults.idleSeconds);
    settings.watchdogSeconds = readText(ini, u"WATCHDOG", defaults.watchdogSeconds);
    // The order is taken as read, with no range check here.
    settings.tcpOrder = ini.readInt(kSection, u"TCPORDER", defaults.tcpOrder);
    settings.metrics = readText(ini, u"METRICS", defaults.metrics);
    settings.mqtt = readPlain(ini, u"MQTT");
    settings.mqttPrefix = readPlain(ini, u"MQTTPREFIX");
    settings.mqttClient = readPlain(ini, u"MQTTCLIENT");
    // A path, kept as the Monitor's FOLDER is, so that any name survives the file's code page.
    settings.mqttCredentials = decodeFolder(readPlain(ini, u"MQTTCREDENTIALS"));
    settings.mqttDiscovery = readPlain(ini, u"MQTTDISCOVERY");
    settings.supplyName = readPlain(ini, u"SUPPLYNAME");
    return settings;
}

bool saveNetworkSettings(IniFile& ini, const NetworkSettings& settings) {
    const auto put = [&ini](std::u16string_view key, const std::string& value) {
        return ini.writeString(kSection, key, utf16(value));
    };
    // The && chain stops at the first write that fails: the keys after it are not attempted, while
    // those before it have already been handed to ini.
    return put(u"ON", settings.on ? "1" : "0") && put(u"SCPI", stored(settings.scpi)) &&
           put(u"MODBUSTCP", stored(settings.modbus)) && put(u"ADDRESS", settings.address) &&
           put(u"WRITES", settings.allowWrites ? "1" : "0") &&
           put(u"ALLOWFROM", settings.allowFrom) && put(u"MAXCLIENTS", settings.maxClients) &&
           put(u"IDLE", settings.idleSeconds) && put(u"WATCHDOG", settings.watchdogSeconds) &&
           put(u"TCPORDER", std::to_string(settings.tcpOrder)) &&
           put(u"METRICS", stored(settings.metrics)) && put(u"MQTT", settings.mqtt) &&
           put(u"MQTTPREFIX", settings.mqttPrefix) && put(u"MQTTCLIENT", settings.mqttClient) &&
           put(u"MQTTCREDENTIALS", encodeFolder(settings.mqttCredentials)) &&
           put(u"MQTTDISCOVERY", settings.mqttDiscovery) && put(u"SUPPLYNAME", settings.supplyName);
}
