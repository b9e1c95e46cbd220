/*
 * Checks the network settings, which arrive as text, and builds the configuration the share runs
 * with. shareConfigOf() goes through the fields in a fixed order and stops at the first bad one,
 * so `problem` holds a single reason and no half-filled configuration gets out. The listening
 * fronts share one default host and one address parser, which is why they are read first and then
 * compared for clashes. Nothing is opened or connected here.
 */
#include "core/net/share_config.h"

#include "core/metrics/bench_telemetry.h"
#include "core/protocol/float_order.h"
#include "core/text/number_text.h"

#include <charconv>
#include <cmath>

namespace {

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Text of blanks alone has no first character to start from and becomes empty, which the
    // callers read as not given.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// Handles three shapes: a bracketed address with port, an address with port, and a port alone,
// which keeps `host`. The address must be a literal one that AddressRange can parse.
std::optional<ListenAddress> parseListenAddress(const std::string& text, const std::string& host) {
    ListenAddress address;
    address.host = host;
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            return std::nullopt;
        // For "[::1]:5025" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and
        // the port starts at 6.
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Splitting at the last colon turns an unbracketed "::1:5025" into host "::1", whose
        // remaining colons give it away below.
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.find(':') != std::string::npos)
            return std::nullopt; // an IPv6 address needs its brackets
    }
    const auto number = boundedWholeNumber(port, 0, 65535);
    if (!number || address.host.empty() || !AddressRange::parseAddress(address.host))
        return std::nullopt;
    address.port = static_cast<std::uint16_t>(*number);
    return address;
}

std::optional<ShareConfig> shareConfigOf(const NetworkSettings& settings, std::string& problem) {
    ShareConfig config;
    // A blank address means this machine only; serving other machines has to be asked for.
    const std::string host =
        trimmed(settings.address).empty() ? "127.0.0.1" : trimmed(settings.address);
    if (!AddressRange::parseAddress(host)) {
        problem = "Listen address " + host + ": an IP address, e.g. 127.0.0.1 or 0.0.0.0";
        return std::nullopt;
    }
    // Returns true for a front that is switched off, leaving `out` empty, and false only for text
    // that is wrong. An address written in the field itself wins over the common host.
    const auto front = [&](const std::string& text, const char* name, const char* example,
                           std::optional<ListenAddress>& out) {
        const std::string port = trimmed(text);
        if (port.empty() || port == "none")
            return true;
        out = parseListenAddress(port, host);
        if (!out)
            problem = std::string(name) + " " + port + ": [ADDRESS:]PORT, e.g. " + example +
                      " or 0.0.0.0:" + example + ", or none";
        return out.has_value();
    };
    BenchConfig& bench = config.bench;
    // The || stops at the first bad field, so a later one cannot overwrite its reason.
    if (!front(settings.scpi, "SCPI port", "5025", config.server.scpi) ||
        !front(settings.modbus, "Modbus TCP port", "1502", config.server.modbus) ||
        !front(settings.metrics, "Metrics port", "9110", bench.metrics))
        return std::nullopt;
    const std::string broker = trimmed(settings.mqtt);
    if (!broker.empty()) {
        bench.mqtt = parseMqttBroker(broker);
        if (!bench.mqtt) {
            problem = "MQTT broker " + broker + ": HOST[:PORT], e.g. 127.0.0.1 or broker.lab:1883";
            return std::nullopt;
        }
    }
    // Needs the fronts and the broker read already; a share with nothing to serve is treated as a
    // mistake.
    if (!config.servesFronts() && !bench.any()) {
        problem = "No port to serve: give an SCPI port, a Modbus TCP port, a metrics port or an "
                  "MQTT broker";
        return std::nullopt;
    }
    const auto same = [](const std::optional<ListenAddress>& a,
                         const std::optional<ListenAddress>& b) {
        // Port 0 never clashes, since the system picks a port for each listener. Equal ports on
        // different hosts are allowed, with hosts compared as text.
        return a && b && a->port != 0 && a->port == b->port && a->host == b->host;
    };
    if (same(config.server.scpi, config.server.modbus)) {
        problem = "The SCPI and Modbus TCP ports are the same";
        return std::nullopt;
    }
    if (same(bench.metrics, config.server.scpi) || same(bench.metrics, config.server.modbus)) {
        problem = "The metrics port is the same as another port";
        return std::nullopt;
    }
    // Empty names skip their check here and below and stay empty, which stands for the derived
    // name.
    bench.mqttPrefix = trimmed(settings.mqttPrefix);
    if (!bench.mqttPrefix.empty() && !isMqttTopicPrefix(bench.mqttPrefix)) {
        problem = "MQTT topic prefix " + bench.mqttPrefix +
                  ": topic levels without + or #, e.g. lab/bench-1";
        return std::nullopt;
    }
    bench.mqttClient = trimmed(settings.mqttClient);
    if (!bench.mqttClient.empty() && !isMqttClientId(bench.mqttClient)) {
        problem = "MQTT client id: 1 to 128 characters";
        return std::nullopt;
    }
    bench.mqttCredentials = trimmed(settings.mqttCredentials);
    bench.mqttDiscovery = trimmed(settings.mqttDiscovery);
    if (!bench.mqttDiscovery.empty() && !isMqttTopicPrefix(bench.mqttDiscovery)) {
        problem = "MQTT discovery prefix " + bench.mqttDiscovery +
                  ": topic levels without + or #, e.g. homeassistant";
        return std::nullopt;
    }
    bench.supplyName = trimmed(settings.supplyName);
    if (!bench.supplyName.empty() && !isSupplyName(bench.supplyName)) {
        problem =
            "Supply name " + bench.supplyName + ": letters, digits, '.', '_' and '-', e.g. bench-1";
        return std::nullopt;
    }
    // Commas, semicolons and tabs become spaces, so the loop has one separator to look for and a
    // run such as ", " counts as one gap.
    std::string ranges = settings.allowFrom;
    for (char& c : ranges) {
        if (c == ',' || c == ';' || c == '\t')
            c = ' ';
    }
    std::size_t at = 0;
    while ((at = ranges.find_first_not_of(' ', at)) != std::string::npos) {
        // The last word has no space after it, so find() returns npos and the text's size is taken
        // instead.
        const std::size_t end = std::min(ranges.find(' ', at), ranges.size());
        const std::string text = ranges.substr(at, end - at);
        const auto range = AddressRange::parse(text);
        if (!range) {
            problem = "Allow from " + AddressRange::refusal(text);
            return std::nullopt;
        }
        // With no ranges given the list stays empty, which admits every client the listener
        // reaches.
        config.server.allowFrom.push_back(*range);
        at = end;
    }
    const auto count =
        boundedWholeNumber(trimmed(settings.maxClients), 1, static_cast<long>(kMostNetClients));
    if (!count) {
        problem = "Max clients " + settings.maxClients + ": 1..64";
        return std::nullopt;
    }
    config.server.maxClients = static_cast<std::size_t>(*count);
    const auto idle = boundedSeconds(trimmed(settings.idleSeconds), 0.1, 86400.0);
    if (!idle) {
        problem = "Idle timeout " + settings.idleSeconds + ": seconds, 0.1..86400";
        return std::nullopt;
    }
    config.server.idleTimeout = *idle;
    const std::string watchdog = trimmed(settings.watchdogSeconds);
    // Blank or "0" leaves the watchdog at its default of 0 ms, meaning none; 0 has to be caught
    // here because the range below starts at 0.1.
    if (!watchdog.empty() && watchdog != "0") {
        const auto quiet = boundedSeconds(watchdog, 0.1, 86400.0);
        if (!quiet) {
            problem =
                "Watchdog " + settings.watchdogSeconds + ": seconds, 0.1..86400, or 0 for none";
            return std::nullopt;
        }
        config.watchdog = *quiet;
    }
    if (!isValidFloatOrder(settings.tcpOrder)) {
        problem = "TCP float order " + std::to_string(settings.tcpOrder) + ": 0..3";
        return std::nullopt;
    }
    // Only these two rules come from the settings; the others keep their defaults until the share
    // fills them in.
    config.server.rules.tcpOrder = settings.tcpOrder;
    config.server.rules.allowWrites = settings.allowWrites;
    return config;
}
