/*
 * Fills the ServeOptions that CliRunner::serve acts on from the words after serve. Each word
 * passes the same gates in turn (known name, not repeated, value present) before the branch for
 * its name checks the value and stores it. The choice of a default listener waits until all words
 * are read. A false return can leave some options already changed.
 */
#include "serve_options.h"

#include "core/metrics/bench_telemetry.h"
#include "core/text/number_text.h"

#include <charconv>
#include <cmath>
#include <set>

bool parseServeOptions(const std::vector<std::string>& args, ServeOptions& options,
                       std::string& problem) {
    std::set<std::string> given;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Being optional keeps "--csv=", an empty value, apart from "--csv", which has none yet
        // and takes the next word. Only the first equals sign splits, so a value may contain
        // others.
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);
        const bool flag = name == "--allow-writes";
        // A new option needs its name here and its own branch below. With the name alone it would
        // fall into the last else and be read as a --tcp-order value.
        const bool known =
            flag || name == "--modbus-tcp" || name == "--scpi" || name == "--allow-from" ||
            name == "--max-clients" || name == "--idle-timeout" || name == "--watchdog" ||
            name == "--tcp-order" || name == "--metrics" || name == "--mqtt" ||
            name == "--mqtt-prefix" || name == "--mqtt-client-id" || name == "--mqtt-credentials" ||
            name == "--supply-name" || name == "--interval" || name == "--csv";
        if (!known) {
            // No file or other bare word is accepted here, so one without a dash gets its own
            // message.
            problem = arg.rfind("-", 0) == 0 ? "serve: unknown option " + name
                                             : "serve takes no more commands ('" + arg + "')";
            return false;
        }
        // --allow-from may be repeated, each time adding a range; the test on the name comes
        // first, so it is never put in the set.
        if (name != "--allow-from" && !given.insert(name).second) {
            problem = "serve " + name + " is given twice";
            return false;
        }
        if (flag) {
            if (value) {
                problem = name + " takes no value";
                return false;
            }
            options.allowWrites = true;
            continue;
        }
        if (!value) {
            if (at + 1 >= args.size()) {
                problem = name + " needs a value";
                return false;
            }
            // The next word is the value even when it starts with dashes, and stepping the index
            // keeps it from being read as an option.
            value = args[++at];
        }
        const std::string& text = *value;
        if (name == "--metrics") {
            const auto address = parseListenAddress(text);
            if (!address) {
                problem = name + " " + text + ": [ADDRESS:]PORT, e.g. 9110 or 0.0.0.0:9110";
                return false;
            }
            options.metrics = *address;
        } else if (name == "--mqtt") {
            const auto broker = parseMqttBroker(text);
            if (!broker) {
                problem = name + " " + text + ": HOST[:PORT], e.g. 127.0.0.1 or broker.lab:1883";
                return false;
            }
            options.mqtt = *broker;
        } else if (name == "--mqtt-prefix") {
            if (!isMqttTopicPrefix(text)) {
                problem = name + " " + text + ": topic levels without + or #, e.g. lab/bench-1";
                return false;
            }
            options.mqttPrefix = text;
        } else if (name == "--mqtt-client-id") {
            if (!isMqttClientId(text)) {
                problem = name + ": 1 to 128 characters";
                return false;
            }
            options.mqttClientId = text;
        } else if (name == "--mqtt-credentials") {
            // Only the name is kept here. CliRunner::serve reads the credentials when it sets up
            // the broker connection, so a problem in them shows up there and not as a parse error.
            options.mqttCredentials = text;
        } else if (name == "--csv") {
            options.csvPath = text;
        } else if (name == "--supply-name") {
            if (!isSupplyName(text)) {
                problem = name + " " + text + ": letters, digits, '.', '_' and '-', e.g. bench-1";
                return false;
            }
            options.supplyName = text;
        } else if (name == "--interval") {
            // The lower bound has to stay above zero: the serve loop adds this interval to the
            // next poll time until it passes the present, and with zero it would never get there.
            const auto every = boundedSeconds(text, 0.05, 3600.0);
            if (!every) {
                problem = "--interval " + text + ": seconds, 0.05..3600";
                return false;
            }
            options.interval = *every;
        } else if (name == "--modbus-tcp" || name == "--scpi") {
            const auto address = parseListenAddress(text);
            if (!address) {
                problem = name + " " + text + ": [ADDRESS:]PORT, e.g. 1502 or 0.0.0.0:1502";
                return false;
            }
            (name == "--scpi" ? options.scpi : options.modbus) = *address;
        } else if (name == "--allow-from") {
            const auto range = AddressRange::parse(text);
            if (!range) {
                problem = "--allow-from " + text + ": an address or a range, e.g. 192.168.1.0/24";
                return false;
            }
            // The one list goes to both the Modbus/SCPI server and the metrics server, so a range
            // given here applies to all of them.
            options.allowFrom.push_back(*range);
        } else if (name == "--max-clients") {
            // The limit comes from kMostNetClients while the message spells out 64, so the two
            // have to change together. The count also sizes the request inbox in CliRunner::serve,
            // at two places for each client.
            const auto count = boundedWholeNumber(text, 1, static_cast<long>(kMostNetClients));
            if (!count) {
                problem = "--max-clients " + text + ": 1..64";
                return false;
            }
            options.maxClients = static_cast<std::size_t>(*count);
        } else if (name == "--idle-timeout") {
            const auto idle = boundedSeconds(text, 0.1, 86400.0);
            if (!idle) {
                problem = "--idle-timeout " + text + ": seconds, 0.1..86400";
                return false;
            }
            options.idleTimeout = *idle;
        } else if (name == "--watchdog") {
            const auto quiet = boundedSeconds(text, 0.1, 86400.0);
            if (!quiet) {
                problem = "--watchdog " + text + ": seconds, 0.1..86400";
                return false;
            }
            options.watchdog = *quiet;
        } else {
            // Reached by --tcp-order alone, since the other known names have branches above.
            const auto order = boundedWholeNumber(text, 0, 3);
            if (!order) {
                problem = "--tcp-order " + text + ": a byte order is 0..3";
                return false;
            }
            options.tcpOrder = static_cast<int>(*order);
        }
    }
    // With no listener and no broker asked for, SCPI is served on the loopback address, reachable
    // from this machine only. So --allow-writes alone still starts a server, while --metrics 9110
    // alone leaves SCPI off. It has to follow the loop, as any later word could name a listener.
    if (!options.modbus && !options.scpi && !options.metrics && !options.mqtt)
        options.scpi = ListenAddress{"127.0.0.1", kDefaultScpiPort};
    return true;
}
