#include "cli_options.h"
#include "run_options.h"

#include "core/protocol/setpoint.h"
#include "core/text/code_page.h"
#include "core/text/hex_text.h"
#include "core/text/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

namespace {

constexpr std::array<std::uint32_t, 13> kBaudRates = {
    300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

constexpr long kMaxTimeoutMs = 60000;
// Faster than this the supply cannot answer a whole poll anyway.
constexpr double kMinIntervalSeconds = 0.01;

struct QuantityName {
    std::string_view name;
    SupplyQuantity quantity;
};

constexpr std::array<QuantityName, 10> kGetQuantities = {{
    {"voltage", SupplyQuantity::VoltageOut},
    {"current", SupplyQuantity::CurrentOut},
    {"power", SupplyQuantity::Power},
    {"set-voltage", SupplyQuantity::VoltageSet},
    {"set-current", SupplyQuantity::CurrentSet},
    {"ovp", SupplyQuantity::Ovp},
    {"ocp", SupplyQuantity::Ocp},
    {"mode", SupplyQuantity::Mode},
    {"idn", SupplyQuantity::Identification},
    {"status", SupplyQuantity::Status},
}};

struct SetpointName {
    std::string_view name;
    Setpoint kind;
};

constexpr std::array<SetpointName, 4> kSetpoints = {{
    {"voltage", Setpoint::Voltage},
    {"current", Setpoint::Current},
    {"ovp", Setpoint::Ovp},
    {"ocp", Setpoint::Ocp},
}};

struct OptionName {
    std::string_view name;
    bool takesValue;
    bool monitorOnly; // given after a monitor command, for that command
};

constexpr std::array<OptionName, 16> kOptionNames = {{
    {"--port", true, false},
    {"--settings", true, false},
    {"--baud", true, false},
    {"--modbus", false, false},
    {"--id", true, false},
    {"--order", true, false},
    {"--timeout", true, false},
    {"--json", false, false},
    {"--verbose", false, false},
    {"--help", false, false},
    {"--version", false, false},
    {"--interval", true, true},
    {"--duration", true, true},
    {"--count", true, true},
    {"--csv", true, true},
    {"--misses", true, true},
}};

const OptionName* findOption(std::string_view name) {
    for (const OptionName& option : kOptionNames) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

std::optional<long> wholeNumber(std::string_view text, long min, long max) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// Seconds with a decimal point (never a comma, whatever the locale), above zero.
std::optional<std::chrono::milliseconds> seconds(std::string_view text, double min) {
    const std::optional<double> value = finiteNumber(text, std::chars_format::fixed);
    if (!value || *value < min || *value > 1e9)
        return std::nullopt;
    return std::chrono::milliseconds(std::llround(*value * 1000.0));
}

class Parser {
public:
    Parser(const std::vector<std::string>& args, CliOptions& options)
        : m_args(args), m_options(options) {}

    ParseResult run() {
        while (m_at < m_args.size() && m_result.code == kExitOk) {
            const std::string& arg = m_args[m_at++];
            if (arg == "-h")
                option("--help");
            else if (arg.rfind("--", 0) == 0)
                option(arg);
            else if (arg.size() > 1 && arg[0] == '-')
                usage("unknown option " + arg);
            else
                command(arg);
        }
        if (m_result.code != kExitOk || m_options.help || m_options.version)
            return m_result;
        check();
        return m_result;
    }

private:
    void usage(std::string message) {
        if (m_result.code == kExitOk)
            m_result = {kExitUsage, std::move(message)};
    }

    // The value of an option: "--name value" or "--name=value".
    std::optional<std::string> value(const std::string& name,
                                     const std::optional<std::string>& inline_) {
        if (inline_)
            return inline_;
        if (m_at >= m_args.size()) {
            usage(name + " needs a value");
            return std::nullopt;
        }
        return m_args[m_at++];
    }

    void option(const std::string& arg) {
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        std::optional<std::string> inline_;
        if (equals != std::string::npos)
            inline_ = arg.substr(equals + 1);
        const OptionName* known = findOption(name);
        if (known == nullptr)
            return usage("unknown option " + name);
        if (!known->takesValue && inline_)
            return usage(name + " takes no value");
        // A second value for an option would silently replace the first; the caller meant one.
        if (!known->monitorOnly && !m_given.insert(name).second)
            return usage(name + " is given twice");
        if (name == "--modbus") {
            m_options.protocol.protocol = SupplyProtocol::Modbus;
            return;
        }
        if (name == "--json" || name == "--verbose" || name == "--help") {
            (name == "--json"      ? m_options.json
             : name == "--verbose" ? m_options.verbose
                                   : m_options.help) = true;
            return;
        }
        if (name == "--version") {
            m_options.version = true;
            return;
        }
        if (known->monitorOnly)
            return monitorOption(name, inline_);
        const std::optional<std::string> text = value(name, inline_);
        if (!text)
            return;
        if (name == "--port") {
            if (text->empty())
                return usage("--port needs a path");
            m_options.port = *text;
        } else if (name == "--settings") {
            if (text->empty())
                return usage("--settings needs a file name");
            m_options.settingsPath = *text;
        } else if (name == "--baud") {
            const auto baud = wholeNumber(*text, 1, 4000000);
            bool known = false;
            for (const std::uint32_t rate : kBaudRates)
                known = known || (baud && static_cast<std::uint32_t>(*baud) == rate);
            if (!known)
                return usage("--baud " + *text + ": not a supported baud rate");
            m_options.baud = static_cast<std::uint32_t>(*baud);
        } else if (name == "--id") {
            // Address 0 is a broadcast, which no slave answers.
            const auto id = wholeNumber(*text, 1, 247);
            if (!id)
                return usage("--id " + *text + ": a slave address is 1..247");
            m_options.protocol.slave = static_cast<std::uint8_t>(*id);
            m_slaveGiven = true;
        } else if (name == "--order") {
            m_orderGiven = true;
            if (*text == "auto") {
                m_options.detectOrder = true;
                return;
            }
            const auto order = wholeNumber(*text, 0, 3);
            if (!order)
                return usage("--order " + *text + ": a byte order is 0..3 or auto");
            m_options.protocol.floatOrder = static_cast<int>(*order);
        } else if (name == "--timeout") {
            const auto ms = wholeNumber(*text, 1, kMaxTimeoutMs);
            if (!ms)
                return usage("--timeout " + *text + ": milliseconds, 1..60000");
            m_options.timeout = std::chrono::milliseconds(*ms);
        }
    }

    void monitorOption(const std::string& name, const std::optional<std::string>& inline_) {
        if (m_monitor == nullptr)
            return usage(name + " belongs to monitor (monitor " + name + " ...)");
        if (!m_monitorGiven.insert(name).second)
            return usage("monitor " + name + " is given twice");
        const std::optional<std::string> text = value(name, inline_);
        if (!text)
            return;
        CliCommand& monitor = *m_monitor;
        if (name == "--interval") {
            const auto interval = seconds(*text, kMinIntervalSeconds);
            if (!interval)
                return usage("--interval " + *text + ": seconds, at least 0.01");
            monitor.interval = *interval;
        } else if (name == "--duration") {
            const auto duration = seconds(*text, 0.001);
            if (!duration)
                return usage("--duration " + *text + ": seconds, more than 0");
            monitor.duration = *duration;
        } else if (name == "--count") {
            const auto count = wholeNumber(*text, 1, 1000000000L);
            if (!count)
                return usage("--count " + *text + ": a number of readings, at least 1");
            monitor.count = *count;
        } else if (name == "--misses") {
            const auto misses = wholeNumber(*text, 1, 1000000);
            if (!misses)
                return usage("--misses " + *text + ": a number of readings, at least 1");
            monitor.missLimit = static_cast<int>(*misses);
        } else {
            if (text->empty())
                return usage("--csv needs a file name");
            monitor.csvPath = *text;
        }
        if (monitor.duration && monitor.count)
            usage("monitor takes --duration or --count, not both");
    }

    // The next argument of a command, whatever it looks like ("set voltage -5" is a value).
    std::optional<std::string> argument(const std::string& what) {
        if (m_at >= m_args.size()) {
            usage(what);
            return std::nullopt;
        }
        return m_args[m_at++];
    }

    void command(const std::string& word) {
        m_monitor = nullptr;
        m_monitorGiven.clear();
        CliCommand command;
        command.word = word;
        if (word == "set") {
            const auto what = argument("set needs what and a value: set voltage 12.5");
            const auto number = what ? argument("set " + *what + " needs a value") : std::nullopt;
            if (!number)
                return;
            command.kind = CliCommand::Kind::Set;
            command.word += " " + *what + " " + *number;
            if (!setpoint(*what, *number, command))
                return;
        } else if (word == "output") {
            const auto state = argument("output needs on or off");
            if (!state)
                return;
            if (*state != "on" && *state != "off")
                return usage("output " + *state + ": on or off");
            command.kind = CliCommand::Kind::Output;
            command.on = *state == "on";
            command.word += " " + *state;
        } else if (word == "get") {
            const auto what = argument("get needs what: get voltage");
            if (!what)
                return;
            command.kind = CliCommand::Kind::Get;
            command.word += " " + *what;
            command.quantityName = *what;
            bool known = false;
            for (const QuantityName& q : kGetQuantities) {
                if (q.name == *what) {
                    command.quantity = q.quantity;
                    known = true;
                }
            }
            if (!known)
                return usage("get " + *what + ": not a value the supply has");
        } else if (word == "monitor") {
            command.kind = CliCommand::Kind::Monitor;
        } else if (word == "send") {
            const auto text = argument("send needs the text to send");
            if (!text)
                return;
            command.kind = CliCommand::Kind::Send;
            command.word += " " + *text;
            command.bytes.assign(text->begin(), text->end());
            command.bytes.push_back('\n');
        } else if (word == "send-hex") {
            const auto hex = argument("send-hex needs the bytes in hex: send-hex \"01 03\"");
            if (!hex)
                return;
            command.kind = CliCommand::Kind::SendHex;
            command.word += " " + *hex;
            const std::u16string text = utf16(*hex);
            std::size_t digits = 0;
            for (const char16_t c : text)
                digits += c != u' ' && c != u'\t' ? 1 : 0;
            if (hasNonHexCharacters(text) || digits == 0 || digits % 2 != 0)
                return usage("send-hex \"" + *hex + "\": pairs of hex digits, e.g. \"01 03 0A\"");
            command.bytes = parseHexText(text);
        } else if (word == "serve") {
            // serve takes the rest of the line as its own options.
            command.kind = CliCommand::Kind::Serve;
            const std::vector<std::string> rest(m_args.begin() + static_cast<long>(m_at),
                                                m_args.end());
            m_at = m_args.size();
            std::string problem;
            if (!parseServeOptions(rest, m_options.serve, problem))
                return usage(problem);
        } else if (word == "run") {
            // run takes the rest of the line: the file and its options.
            command.kind = CliCommand::Kind::Run;
            const std::vector<std::string> rest(m_args.begin() + static_cast<long>(m_at),
                                                m_args.end());
            m_at = m_args.size();
            std::string problem;
            if (!parseRunOptions(rest, command, m_options.verbose, m_options.json, problem))
                return usage(problem);
        } else if (word == "list-ports") {
            command.kind = CliCommand::Kind::ListPorts;
        } else if (word == "limits") {
            command.kind = CliCommand::Kind::Limits;
        } else {
            return usage("unknown command '" + word + "'");
        }
        m_options.commands.push_back(std::move(command));
        if (m_options.commands.back().kind == CliCommand::Kind::Monitor)
            m_monitor = &m_options.commands.back();
    }

    bool setpoint(const std::string& what, const std::string& number, CliCommand& command) {
        const SetpointName* found = nullptr;
        for (const SetpointName& s : kSetpoints) {
            if (s.name == what)
                found = &s;
        }
        if (found == nullptr) {
            usage("set " + what + ": voltage, current, ovp or ocp");
            return false;
        }
        command.setpoint = found->kind;
        command.quantityName = what;
        const SetpointFacts& facts = setpointFacts(found->kind);
        const CheckedSetpoint checked = checkSetpointText(facts, utf16(number));
        std::string why;
        switch (checked.check) {
        case SetpointCheck::Accepted:
            command.value = checked.wire;
            command.number = checked.value;
            return true;
        case SetpointCheck::NotANumber:
            why = "'" + number + "' is not a value the supply takes (digits, at most one point)";
            break;
        case SetpointCheck::AboveLimit:
            why = number + " is above the supply's limit of " +
                  fixedText(static_cast<double>(facts.limit), facts.decimals) + " " +
                  std::string(facts.unit);
            break;
        case SetpointCheck::TooManyDecimals:
            why = number + " has more decimals than the supply takes (" +
                  std::to_string(facts.decimals) + ")";
            break;
        }
        if (m_result.code == kExitOk)
            m_result = {kExitRefusedValue, command.word + ": refused, " + why};
        return false;
    }

    // What can only be judged on the whole line.
    void check() {
        const bool modbus = m_options.protocol.protocol == SupplyProtocol::Modbus;
        if (!modbus && (m_slaveGiven || m_orderGiven))
            return usage(std::string(m_slaveGiven ? "--id" : "--order") + " needs --modbus");
        if (m_options.commands.empty())
            return usage("no command given");
        if (m_options.commands.back().kind == CliCommand::Kind::Serve &&
            m_options.commands.size() > 1)
            return usage("serve runs alone, without other commands");
        if (m_options.commands.back().kind == CliCommand::Kind::Run &&
            m_options.commands.size() > 1)
            return usage("run runs alone, without other commands");
        for (const CliCommand& command : m_options.commands) {
            if (command.kind == CliCommand::Kind::Get &&
                !queryAvailable(m_options.protocol.protocol, command.quantity))
                return usage(command.word + ": a text command only; not available with --modbus");
        }
    }

    const std::vector<std::string>& m_args;
    CliOptions& m_options;
    std::size_t m_at = 0;
    ParseResult m_result;
    CliCommand* m_monitor = nullptr; // the monitor whose options may follow
    bool m_slaveGiven = false;
    bool m_orderGiven = false;
    std::set<std::string> m_given;        // the options of the whole call seen so far
    std::set<std::string> m_monitorGiven; // those of the monitor command being read
};

} // namespace

bool CliOptions::needsPort() const {
    for (const CliCommand& command : commands) {
        if (command.kind != CliCommand::Kind::ListPorts &&
            command.kind != CliCommand::Kind::Limits &&
            !(command.kind == CliCommand::Kind::Run && command.checkOnly))
            return true;
    }
    return false;
}

ParseResult parseCommandLine(const std::vector<std::string>& args, CliOptions& options) {
    return Parser(args, options).run();
}
