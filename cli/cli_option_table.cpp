/*
 * Holds the command-line options as one table, with a reader function for each that checks the
 * value and stores it. A caller looks an option up by name and scope, then runs its reader, which
 * returns nothing on success or the message to show. Readers for the whole call and for serve
 * write to the target's options, while those for monitor and run write to its command. The
 * synopsis of a command is built from the same table, so an option added there appears in it
 * without further work unless its fields keep it out.
 */
#include "cli_option_table.h"

#include "core/metrics/bench_telemetry.h"
#include "core/metrics/mqtt_broker.h"
#include "core/metrics/mqtt_discovery.h"
#include "core/net/address_range.h"
#include "core/net/share_config.h"
#include "core/text/number_text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

// The list decides what --baud accepts; a whole number that is not in it is refused.
constexpr std::array<std::uint32_t, 13> kBaudRates = {
    300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// The range is also written out in the refusal of readTimeout() and in the help of --timeout, so a
// change here needs both texts changed.
constexpr long kMaxTimeoutMs = 60000;
// Faster than this the supply cannot answer a whole poll anyway.
constexpr double kMinMonitorSeconds = 0.01;
// Upper bound of both --interval and --duration of monitor.
constexpr double kMostMonitorSeconds = 1e9;

#ifdef TAVRIN_HAS_MQTT
// An empty text marks the option as present in this build. With the other definition the text is
// filled in, which takes the MQTT options out of the synopsis.
constexpr std::string_view kNoMqtt{};
#else
constexpr std::string_view kNoMqtt = kNoMqttClientText;
#endif

// Scopes are joined into a bit mask, so each OptionScope value must be a bit of its own.
constexpr unsigned scopes(OptionScope a) {
    return static_cast<unsigned>(a);
}
constexpr unsigned scopes(OptionScope a, OptionScope b) {
    return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}

using Result = std::optional<std::string>;

// For the options of monitor and run alone: target.command must point to the command being read.
// The readers of serve do not use it.
CliCommand& command(OptionTarget& target) {
    return *target.command;
}

// Like the other readers, it returns nothing when the value is taken and a message when it is not.
// The target is changed only after the check, so a refused value leaves it as it was.
Result readPort(const OptionValue& v, OptionTarget& t) {
    if (v.text.empty())
        return v.needs("a path");
    t.options.port = v.text;
    return {};
}

Result readBaud(const OptionValue& v, OptionTarget& t) {
    // The bounds make the later conversion to 32 bits lossless; the list then decides. So "9600"
    // is taken, while "12000" is a valid number and still refused.
    const auto baud = boundedWholeNumber(v.text, 1, 4000000);
    for (const std::uint32_t rate : kBaudRates) {
        if (baud && static_cast<std::uint32_t>(*baud) == rate) {
            t.options.baud = rate;
            return {};
        }
    }
    // Reached both by text that is not a number and by a rate that is not in the list.
    return v.refused("not a supported baud rate");
}

Result readModbus(const OptionValue&, OptionTarget& t) {
    t.options.protocol.protocol = SupplyProtocol::Modbus;
    return {};
}

// Stores the address without looking whether --modbus was given, so the two options may come in
// either order.
Result readId(const OptionValue& v, OptionTarget& t) {
    // Address 0 is a broadcast, which no slave answers.
    const auto id = boundedWholeNumber(v.text, 1, 247);
    if (!id)
        return v.refused("a slave address is 1..247");
    t.options.protocol.slave = static_cast<std::uint8_t>(*id);
    return {};
}

// "auto" only asks for detection and leaves floatOrder untouched; a digit sets floatOrder
// directly.
Result readOrder(const OptionValue& v, OptionTarget& t) {
    if (v.text == "auto") {
        t.options.detectOrder = true;
        return {};
    }
    const auto order = boundedWholeNumber(v.text, 0, 3);
    if (!order)
        return v.refused("a byte order is 0..3 or auto");
    t.options.protocol.floatOrder = static_cast<int>(*order);
    return {};
}

Result readTimeout(const OptionValue& v, OptionTarget& t) {
    const auto ms = boundedWholeNumber(v.text, 1, kMaxTimeoutMs);
    if (!ms)
        return v.refused("milliseconds, 1..60000");
    t.options.timeout = std::chrono::milliseconds(*ms);
    return {};
}

Result readSettings(const OptionValue& v, OptionTarget& t) {
    // An empty path would otherwise look like an option not given, and settingsPathOf() would take
    // the default file.
    if (v.text.empty())
        return v.needs("a file name");
    t.options.settingsPath = v.text;
    return {};
}

Result readJson(const OptionValue&, OptionTarget& t) {
    t.options.json = true;
    return {};
}

Result readVerbose(const OptionValue&, OptionTarget& t) {
    t.options.verbose = true;
    return {};
}

Result readHelp(const OptionValue&, OptionTarget& t) {
    t.options.help = true;
    return {};
}

Result readVersion(const OptionValue&, OptionTarget& t) {
    t.options.version = true;
    return {};
}

// One of three readers for an option named --interval; the scope selects it. Here 0.01 s to 1e9 s
// is allowed, for serve 0.05 s to 3600 s, and for run 0.01 s to 3600 s.
Result readMonitorInterval(const OptionValue& v, OptionTarget& t) {
    const auto interval = boundedSeconds(v.text, kMinMonitorSeconds, kMostMonitorSeconds);
    if (!interval)
        return v.refused("seconds, at least 0.01");
    command(t).interval = *interval;
    return {};
}

Result readDuration(const OptionValue& v, OptionTarget& t) {
    // The duration is kept in whole milliseconds, so one millisecond is the least that is not
    // zero.
    const auto duration = boundedSeconds(v.text, 0.001, kMostMonitorSeconds);
    if (!duration)
        return v.refused("seconds, more than 0");
    command(t).duration = *duration;
    return {};
}

Result readCount(const OptionValue& v, OptionTarget& t) {
    // The bound of 1e9 fits a long of 32 bits, as on Windows.
    const auto count = boundedWholeNumber(v.text, 1, 1000000000L);
    if (!count)
        return v.refused("a number of readings, at least 1");
    command(t).count = *count;
    return {};
}

// Shared by monitor and run. An empty name is an error here, while readServeCsv() accepts it.
Result readCsv(const OptionValue& v, OptionTarget& t) {
    if (v.text.empty())
        return v.needs("a file name");
    command(t).csvPath = v.text;
    return {};
}

// Shared by monitor and run, which both keep the limit in missLimit. At most a million, so the
// cast to int loses nothing.
Result readMisses(const OptionValue& v, OptionTarget& t) {
    const auto misses = boundedWholeNumber(v.text, 1, 1000000);
    if (!misses)
        return v.refused("a number of readings, at least 1");
    command(t).missLimit = static_cast<int>(*misses);
    return {};
}

// The common part of the three listening options. `into` is set only when the address parses;
// `example` is used in the refusal alone.
Result readListen(const OptionValue& v, std::optional<ListenAddress>& into,
                  std::string_view example) {
    const auto address = parseListenAddress(std::string(v.text));
    if (!address)
        return v.refused("[ADDRESS:]PORT, e.g. " + std::string(example));
    into = *address;
    return {};
}

Result readModbusTcp(const OptionValue& v, OptionTarget& t) {
    return readListen(v, t.options.serve.modbus, "1502 or 0.0.0.0:1502");
}

Result readScpi(const OptionValue& v, OptionTarget& t) {
    return readListen(v, t.options.serve.scpi, "5025 or 0.0.0.0:5025");
}

Result readMetrics(const OptionValue& v, OptionTarget& t) {
    return readListen(v, t.options.serve.metrics, "9110 or 0.0.0.0:9110");
}

Result readAllowWrites(const OptionValue&, OptionTarget& t) {
    t.options.serve.allowWrites = true;
    return {};
}

// May be given several times: each range is added to the list and none replaces another. The
// reason for a refusal comes from AddressRange, so only the option's name is put before it.
Result readAllowFrom(const OptionValue& v, OptionTarget& t) {
    const auto range = AddressRange::parse(v.text);
    if (!range)
        return std::string(v.name) + " " + AddressRange::refusal(v.text);
    t.options.serve.allowFrom.push_back(*range);
    return {};
}

// The bound is kMostNetClients, but the message has the number written out; keep the two in step.
Result readMaxClients(const OptionValue& v, OptionTarget& t) {
    const auto count = boundedWholeNumber(v.text, 1, static_cast<long>(kMostNetClients));
    if (!count)
        return v.refused("1..64");
    t.options.serve.maxClients = static_cast<std::size_t>(*count);
    return {};
}

// The upper bound is one day, 24 * 3600 = 86400 s.
Result readIdleTimeout(const OptionValue& v, OptionTarget& t) {
    const auto idle = boundedSeconds(v.text, 0.1, 86400.0);
    if (!idle)
        return v.refused("seconds, 0.1..86400");
    t.options.serve.idleTimeout = *idle;
    return {};
}

// Accepts the same range as --idle-timeout but is stored on its own, so either can be set without
// the other.
Result readWatchdog(const OptionValue& v, OptionTarget& t) {
    const auto quiet = boundedSeconds(v.text, 0.1, 86400.0);
    if (!quiet)
        return v.refused("seconds, 0.1..86400");
    t.options.serve.watchdog = *quiet;
    return {};
}

// Stored apart from the order that --order sets for the supply's own line, and "auto" is not
// accepted here.
Result readTcpOrder(const OptionValue& v, OptionTarget& t) {
    const auto order = boundedWholeNumber(v.text, 0, 3);
    if (!order)
        return v.refused("a byte order is 0..3");
    t.options.serve.tcpOrder = static_cast<int>(*order);
    return {};
}

Result readMqtt(const OptionValue& v, OptionTarget& t) {
    const auto broker = parseMqttBroker(std::string(v.text));
    if (!broker)
        return v.refused("HOST[:PORT], e.g. 127.0.0.1 or broker.lab:1883");
    t.options.serve.mqtt = *broker;
    return {};
}

// In MQTT + and # are wildcards for subscriptions and may not stand in a topic that is published
// to.
Result readMqttPrefix(const OptionValue& v, OptionTarget& t) {
    if (!isMqttTopicPrefix(std::string(v.text)))
        return v.refused("topic levels without + or #, e.g. lab/bench-1");
    t.options.serve.mqttPrefix = v.text;
    return {};
}

// The message is put together here because, unlike refused(), it does not repeat the value.
Result readMqttClientId(const OptionValue& v, OptionTarget& t) {
    if (!isMqttClientId(std::string(v.text)))
        return std::string(v.name) + ": 1 to 128 characters";
    t.options.serve.mqttClientId = v.text;
    return {};
}

// Stores the file name only; the file is not opened here, and an empty name is not refused.
Result readMqttCredentials(const OptionValue& v, OptionTarget& t) {
    t.options.serve.mqttCredentials = v.text;
    return {};
}

// Without a value, the hub's usual discovery prefix.
Result readMqttDiscovery(const OptionValue& v, OptionTarget& t) {
    // An empty value counts as none given. The default goes through the same check as a typed
    // prefix.
    const std::string prefix = v.text.empty() ? kDefaultDiscoveryPrefix : std::string(v.text);
    if (!isMqttTopicPrefix(prefix))
        return v.refused("topic levels without + or #, e.g. homeassistant");
    t.options.serve.mqttDiscovery = prefix;
    return {};
}

// Copied to a string once, for both the check and the store.
Result readSupplyName(const OptionValue& v, OptionTarget& t) {
    const std::string text(v.text);
    if (!isSupplyName(text))
        return v.refused("letters, digits, '.', '_' and '-', e.g. bench-1");
    t.options.serve.supplyName = text;
    return {};
}

Result readServeInterval(const OptionValue& v, OptionTarget& t) {
    const auto every = boundedSeconds(v.text, 0.05, 3600.0);
    if (!every)
        return v.refused("seconds, 0.05..3600");
    t.options.serve.interval = *every;
    return {};
}

// An empty name records nothing, as when the option is not given.
Result readServeCsv(const OptionValue& v, OptionTarget& t) {
    t.options.serve.csvPath = v.text;
    return {};
}

Result readCheck(const OptionValue&, OptionTarget& t) {
    command(t).checkOnly = true;
    return {};
}

Result readRepeat(const OptionValue& v, OptionTarget& t) {
    const auto count = boundedWholeNumber(v.text, 1, 1000000);
    if (!count)
        return v.refused("a count, 1..1000000");
    command(t).repeat = static_cast<int>(*count);
    return {};
}

// Any other word is refused, so the comparison below can only mean "keep" or "off".
Result readAtEnd(const OptionValue& v, OptionTarget& t) {
    if (v.text != "off" && v.text != "keep")
        return v.refused("off or keep");
    command(t).keepAtEnd = v.text == "keep";
    return {};
}

Result readRunInterval(const OptionValue& v, OptionTarget& t) {
    const auto every = boundedSeconds(v.text, 0.01, 3600.0);
    if (!every)
        return v.refused("seconds, 0.01..3600");
    command(t).interval = *every;
    return {};
}

// Short names that keep each row of the table readable.
constexpr OptionScope kCall = OptionScope::Call;
constexpr OptionScope kMonitor = OptionScope::Monitor;
constexpr OptionScope kServe = OptionScope::Serve;
constexpr OptionScope kRun = OptionScope::Run;
constexpr OptionGroup kConnection = OptionGroup::Connection;
constexpr OptionGroup kOutput = OptionGroup::Output;

// A name may appear more than once, as --interval and --csv do, provided the scopes differ: a
// lookup takes the first row that fits. The order of the rows is the order in the synopsis, and a
// row with alternativeTo must come after the option it names, or it is not joined to it.
const std::array kOptions = {
    CliOption{"--port", "PATH", scopes(kCall), readPort, kConnection,
              "the supply's serial port (/dev/ttyUSB0, /dev/pts/3). Without it,\n"
              "the one supply found by its USB identity (VID 0416, PID 5011) is\n"
              "used. The port is opened for this program alone.\n"
              "A port over the network: socket://HOST:PORT (the bytes as they\n"
              "are, e.g. ser2net raw) or rfc2217://HOST:PORT (telnet; the far\n"
              "port is set to --baud, 8N1). Not on Windows."},
    CliOption{"--baud", "N", scopes(kCall), readBaud, kConnection, "300 ... 921600 (default 9600)"},
    CliOption{"--modbus", "", scopes(kCall), readModbus, kConnection,
              "speak Modbus RTU instead of the text command set"},
    CliOption{"--id", "N", scopes(kCall), readId, kConnection,
              "Modbus slave address, 1..247 (default 1); needs --modbus"},
    CliOption{"--order", "K|auto", scopes(kCall), readOrder, kConnection,
              "byte order of Modbus floats: 0 DCBA (default), 1 ABCD, 2 CDAB,\n"
              "3 BADC, or auto: the one order in which the supply's setpoints\n"
              "read as its values; needs --modbus. Before the first register\n"
              "write the order is confirmed the same way (four reads of the\n"
              "setpoint registers); where it does not hold, nothing is written\n"
              "and the supply's order is named when one fits (exit 5). A value\n"
              "read that the supply cannot hold in the order is an invalid reply."},
    CliOption{"--timeout", "MS", scopes(kCall), readTimeout, kConnection,
              "how long a reply may take, 1..60000 ms (default 500). It is also\n"
              "the settle time (at most 1000 ms): before the first request that\n"
              "awaits a reply, the line must have been quiet that long since the\n"
              "port opened; a late reply to an earlier call is swallowed, never\n"
              "taken"},
    CliOption{"--settings", "FILE", scopes(kCall), readSettings, kConnection,
              "the settings file whose [LIMITS] are obeyed (default: param.ini\n"
              "in the working folder, where the program keeps it); only read"},
    CliOption{"--json", "", scopes(kCall, kRun), readJson, kOutput,
              "one JSON object per line instead of plain values"},
    CliOption{"--verbose", "", scopes(kCall, kRun), readVerbose, kOutput,
              "the traffic on standard error, one line per delivery:\n"
              "time, TX or RX, the bytes in hex and as text"},
    CliOption{"--help", "", scopes(kCall), readHelp, kOutput, "this text", "-h"},
    CliOption{"--version", "", scopes(kCall), readVersion, kOutput, "the version"},

    CliOption{"--interval", "S", scopes(kMonitor), readMonitorInterval},
    CliOption{"--duration", "S", scopes(kMonitor), readDuration},
    CliOption{.name = "--count",
              .argument = "N",
              .scopes = scopes(kMonitor),
              .read = readCount,
              .alternativeTo = "--duration"},
    CliOption{"--csv", "FILE", scopes(kMonitor), readCsv},

    CliOption{"--modbus-tcp", "[ADDR:]PORT", scopes(kServe), readModbusTcp},
    CliOption{"--scpi", "[ADDR:]PORT", scopes(kServe), readScpi},
    CliOption{"--allow-writes", "", scopes(kServe), readAllowWrites},
    CliOption{.name = "--allow-from",
              .argument = "CIDR",
              .scopes = scopes(kServe),
              .read = readAllowFrom,
              .repeatable = true},
    CliOption{"--max-clients", "N", scopes(kServe), readMaxClients},
    CliOption{"--idle-timeout", "S", scopes(kServe), readIdleTimeout},
    CliOption{"--watchdog", "S", scopes(kServe), readWatchdog},
    CliOption{"--tcp-order", "K", scopes(kServe), readTcpOrder},
    CliOption{"--metrics", "[ADDR:]PORT", scopes(kServe), readMetrics},
    CliOption{.name = "--mqtt",
              .argument = "HOST[:PORT]",
              .scopes = scopes(kServe),
              .read = readMqtt,
              .missingFromBuild = kNoMqtt},
    CliOption{.name = "--mqtt-prefix",
              .argument = "TOPIC",
              .scopes = scopes(kServe),
              .read = readMqttPrefix,
              .missingFromBuild = kNoMqtt},
    CliOption{.name = "--mqtt-client-id",
              .argument = "ID",
              .scopes = scopes(kServe),
              .read = readMqttClientId,
              .missingFromBuild = kNoMqtt},
    CliOption{.name = "--mqtt-credentials",
              .argument = "FILE",
              .scopes = scopes(kServe),
              .read = readMqttCredentials,
              .missingFromBuild = kNoMqtt},
    CliOption{.name = "--mqtt-discovery",
              .argument = "[PREFIX]",
              .scopes = scopes(kServe),
              .read = readMqttDiscovery,
              .valueOptional = true,
              .missingFromBuild = kNoMqtt},
    CliOption{"--supply-name", "NAME", scopes(kServe), readSupplyName},
    CliOption{"--interval", "S", scopes(kServe), readServeInterval},
    CliOption{"--csv", "FILE", scopes(kServe), readServeCsv},

    CliOption{.name = "--check",
              .argument = "",
              .scopes = scopes(kRun),
              .read = readCheck,
              .ownLine = true},
    CliOption{"--repeat", "N", scopes(kRun), readRepeat},
    CliOption{"--csv", "LOG", scopes(kRun), readCsv},
    CliOption{"--at-end", "off|keep", scopes(kRun), readAtEnd},
    CliOption{"--interval", "S", scopes(kRun), readRunInterval},
    // Last: it ends the synopsis of both.
    CliOption{"--misses", "N", scopes(kMonitor, kRun), readMisses},
};

} // namespace

// For "--id 300" this gives "--id 300: a slave address is 1..247".
std::string OptionValue::refused(std::string_view why) const {
    return std::string(name) + " " + std::string(text) + ": " + std::string(why);
}

// Used where the value is empty and so cannot be quoted: "--port needs a path".
std::string OptionValue::needs(std::string_view what) const {
    return std::string(name) + " needs " + std::string(what);
}

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const CliOption> cliOptions() {
    return kOptions;
}

// Finds the row by its long or short name within one scope, so "--interval" leads to a different
// reader for monitor, serve and run. The pointer leads into the constant table and needs no
// freeing; it is null when no row fits.
const CliOption* findCliOption(std::string_view name, OptionScope scope) {
    for (const CliOption& option : kOptions) {
        // Rows without a short name hold an empty one. The check for that keeps an empty `name`
        // from matching them.
        if ((option.name == name || (!option.shortName.empty() && option.shortName == name)) &&
            option.in(scope))
            return &option;
    }
    return nullptr;
}

// Builds the usage text of one command in two passes: first the bracketed items in table order,
// then their layout in lines of at most `width` characters. It works in two passes because a later
// option may still lengthen an earlier item.
std::string optionSynopsis(OptionScope scope, std::string_view head, std::size_t width) {
    std::vector<std::string> items;
    for (const CliOption& option : kOptions) {
        // An option that also belongs to the whole call is left out, so --json, which has both
        // Call and Run, is not listed for run. The ownLine rows and those missing from the build
        // are left out too.
        if (!option.in(scope) || option.in(OptionScope::Call) || option.ownLine ||
            !option.missingFromBuild.empty())
            continue;
        std::string item(option.name);
        if (!option.isFlag())
            item += " " + std::string(option.argument);
        if (!option.alternativeTo.empty()) {
            // Inside the brackets of the option it excludes: [--duration S | --count N].
            const std::string excluded = "[" + std::string(option.alternativeTo) + " ";
            // With "--count N" and the earlier item "[--duration S]", the text goes in before the
            // closing bracket and gives "[--duration S | --count N]". The space at the end of
            // `excluded` keeps longer names from matching. The first ']' is taken as the end, so
            // the argument of the excluded option must not contain one.
            for (std::string& shown : items) {
                if (shown.rfind(excluded, 0) == 0) {
                    shown.insert(shown.find(']'), " | " + item);
                    // An emptied item marks that it was joined to another and needs no brackets of
                    // its own. If the excluded option was not listed, the item stays and is shown
                    // alone.
                    item.clear();
                }
            }
            if (item.empty())
                continue;
        }
        // The dots stand outside the brackets, as in "[--allow-from CIDR]...".
        items.push_back("[" + item + "]" + (option.repeatable ? "..." : ""));
    }
    // Continuation lines start under the first option, after the command word.
    const std::string indent(2 + head.substr(0, head.find(' ')).size() + 1, ' ');
    // For a head that starts with "monitor" the indent is 2 + 7 + 1 = 10 blanks, the width of the
    // two leading blanks, the word and the blank after it.
    std::string text = "  " + std::string(head);
    std::size_t lineStart = 0;
    for (const std::string& item : items) {
        // The length of the current line plus a blank plus the item: with a width of 80, a line of
        // 70 still takes an item of 9 characters but not one of 10. Items are never split, so one
        // that is too long for a line of its own goes past the width.
        if (text.size() - lineStart + 1 + item.size() > width) {
            text += "\n";
            // Set after the line end and before the indent is added, so that the indent counts
            // towards the width.
            lineStart = text.size();
            text += indent + item;
        } else {
            text += " " + item;
        }
    }
    return text;
}
