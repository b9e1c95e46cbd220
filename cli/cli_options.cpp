/*
 * Turns the words of the command line into a CliOptions: the call-wide settings and a list of
 * commands in the order given. One pass from left to right hands words to option(), command() or
 * sequenceFile(), as the current scope decides; options and commands take their own values from
 * the same read position, and serve or run switches the scope for the rest of the line. The first
 * refusal ends the pass and becomes the result. Rules that depend on the whole line wait until the
 * pass is over, because an option may come after the command it affects.
 */
#include "cli_options.h"
#include "cli_option_table.h"

#include "core/protocol/setpoint.h"
#include "core/text/code_page.h"
#include "core/text/hex_text.h"
#include "core/text/number_text.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace {

// A new command needs a row here and a case in commandArguments(), which takes its arguments off
// the line.
constexpr std::array<CommandWord, 10> kCommandWords = {{
    {"set", CliCommand::Kind::Set},
    {"output", CliCommand::Kind::Output},
    {"get", CliCommand::Kind::Get},
    {"monitor", CliCommand::Kind::Monitor},
    {"send", CliCommand::Kind::Send},
    {"send-hex", CliCommand::Kind::SendHex},
    {"list-ports", CliCommand::Kind::ListPorts},
    {"limits", CliCommand::Kind::Limits},
    {"serve", CliCommand::Kind::Serve},
    {"run", CliCommand::Kind::Run},
}};

// A word that may follow get, and what it asks the supply for.
struct QuantityName {
    std::string_view name;
    SupplyQuantity quantity;
};

// Keep the count equal to the rows: a spare element would have an empty name, which an empty
// argument after get would match.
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

// A word that may follow set. These are fewer than get's words, as only these four can be written.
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

// The command a word starts, and what its own options are read as.
OptionScope scopeOf(CliCommand::Kind kind) {
    switch (kind) {
    case CliCommand::Kind::Monitor:
        return OptionScope::Monitor;
    case CliCommand::Kind::Serve:
        return OptionScope::Serve;
    case CliCommand::Kind::Run:
        return OptionScope::Run;
    default:
        return OptionScope::Call;
    }
}

// Good for one run(): the read position, the scope and the options seen are not reset. It refers
// to the caller's arguments and options, so both must outlive it, and it writes into the options
// as it goes; after a refusal they hold whatever was read before it.
class Parser {
public:
    Parser(const std::vector<std::string>& args, CliOptions& options)
        : m_args(args), m_options(options) {}

    // The position moves past a word before the word is handled, so option() and argument() find
    // their value at m_at.
    ParseResult run() {
        while (m_at < m_args.size() && m_result.code == kExitOk) {
            const std::string& arg = m_args[m_at++];
            const bool named = arg.rfind("--", 0) == 0;
            switch (m_scope) {
            case OptionScope::Serve:
                // serve takes the rest of the line, and only options.
                if (arg.rfind('-', 0) == 0)
                    option(arg);
                else
                    usage("serve takes no more commands ('" + arg + "')");
                break;
            case OptionScope::Run:
                // run takes the rest of the line: its file and its options.
                if (named && arg != "--")
                    option(arg);
                else
                    sequenceFile(arg);
                break;
            // Only Call gets here: monitor leaves m_scope as it is, so that more commands and
            // call-wide options can follow it.
            default:
                // A lone "-" is not taken for an option; it falls through to command(), which
                // refuses it as unknown.
                if (named || arg == "-h")
                    option(arg);
                else if (arg.size() > 1 && arg[0] == '-')
                    usage("unknown option " + arg);
                else
                    command(arg);
                break;
            }
        }
        finishRestOfLine();
        // A call for help or the version skips the whole-line rules, so it is accepted without a
        // command.
        if (m_result.code != kExitOk || m_options.help || m_options.version)
            return m_result;
        check();
        return m_result;
    }

private:
    // Keeps the first refusal; a later one never replaces it.
    void usage(std::string message) {
        if (m_result.code == kExitOk)
            m_result = {kExitUsage, std::move(message)};
    }

    // The word that starts the options of `scope`, for messages ("serve", "run").
    static std::string wordOf(OptionScope scope) {
        switch (scope) {
        case OptionScope::Monitor:
            return "monitor";
        case OptionScope::Serve:
            return "serve";
        case OptionScope::Run:
            return "run";
        case OptionScope::Call:
            break;
        }
        return {};
    }

    // Reads one option and its value, if it takes one. Only the first '=' splits: "--name=a=b" has
    // the value "a=b", and "--name=" has an empty value, which is not the same as none given.
    void option(const std::string& arg) {
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        std::optional<std::string> inline_;
        if (equals != std::string::npos)
            inline_ = arg.substr(equals + 1);
        OptionScope scope = m_scope;
        const CliOption* known = findCliOption(name, scope);
        // The call's own options are looked up first, so a name that both take is read as the
        // call's even right after monitor.
        if (known == nullptr && scope == OptionScope::Call) {
            // Options of monitor follow it on the line, for that command.
            known = findCliOption(name, OptionScope::Monitor);
            if (known != nullptr && m_monitor == nullptr)
                return usage(name + " belongs to monitor (monitor " + name + " ...)");
            scope = OptionScope::Monitor;
        }
        const std::string word = wordOf(scope);
        // By now the scope may have become Monitor just for the second lookup, so the message goes
        // by m_scope: an unknown option among the commands is not blamed on monitor.
        if (known == nullptr)
            return usage((m_scope == OptionScope::Call ? "" : word + ": ") + "unknown option " +
                         name);
        if (!known->missingFromBuild.empty())
            return usage((word.empty() ? "" : word + ": ") + name + ": " +
                         std::string(known->missingFromBuild));
        // Tests whether there was an '=', not whether text follows it, so a flag written "--name="
        // is refused too.
        if (known->isFlag() && inline_)
            return usage(name + " takes no value");
        // A second value for an option would silently replace the first; the caller meant one.
        std::set<std::string>& given = m_given[scope];
        // A repeatable option is not entered in the set, so the later checks that look in it do
        // not see one.
        if (!known->repeatable && !given.insert(name).second)
            return usage((word.empty() ? "" : word + " ") + name + " is given twice");
        std::string text;
        if (inline_) {
            text = *inline_;
        } else if (known->valueOptional) {
            // The next word is looked at before it is taken: at the end of the line, or before an
            // empty word or one with a dash, the position stays put and the reader gets an empty
            // text.
            if (m_at < m_args.size() && !m_args[m_at].empty() && m_args[m_at].front() != '-')
                text = m_args[m_at++];
        } else if (!known->isFlag()) {
            // A required value is taken whatever it looks like, so a negative number works, and so
            // is a following option's name.
            if (m_at >= m_args.size())
                return usage(name + " needs a value");
            text = m_args[m_at++];
        }
        // The command is null for a call-wide option, since m_command is set only once serve or
        // run has begun.
        OptionTarget target{m_options, scope == OptionScope::Monitor ? m_monitor : m_command};
        // The value passes as views of name and text, which end with this call; a reader must copy
        // what it keeps.
        if (const auto refusal = known->read(OptionValue{name, text}, target))
            return usage(*refusal);
        // Looked at after each option, so the pair is caught in whichever order the two are given.
        for (const CliOption& other : cliOptions()) {
            if (other.in(scope) && !other.alternativeTo.empty() &&
                given.count(std::string(other.name)) != 0 &&
                given.count(std::string(other.alternativeTo)) != 0)
                return usage(word + " takes " + std::string(other.alternativeTo) + " or " +
                             std::string(other.name) + ", not both");
        }
    }

    // Takes the first file and refuses a second. An empty word leaves the path empty, so it counts
    // as no file.
    void sequenceFile(const std::string& arg) {
        std::string& path = m_command->sequencePath;
        if (!path.empty())
            return usage("run takes one file (" + path + ", then " + arg + ")");
        path = arg;
    }

    // What serve and run judge once their options are read.
    void finishRestOfLine() {
        if (m_result.code != kExitOk)
            return;
        if (m_scope == OptionScope::Serve) {
            ServeOptions& serve = m_options.serve;
            // The default is used only when no listener was asked for: serve with just a metrics
            // address opens no SCPI port. The loopback address keeps the default reachable from
            // this machine only.
            if (!serve.modbus && !serve.scpi && !serve.metrics && !serve.mqtt)
                serve.scpi = ListenAddress{"127.0.0.1", kDefaultScpiPort};
        } else if (m_scope == OptionScope::Run) {
            CliCommand& run = *m_command;
            if (run.sequencePath.empty())
                return usage("run needs a sequence file: run FILE");
            // With --check, options of run alone are refused, while those that are also call-wide
            // may stay. It waits for the end of the line because --check may come last.
            for (const std::string& name : m_given[OptionScope::Run]) {
                if (run.checkOnly && name != "--check" &&
                    findCliOption(name, OptionScope::Call) == nullptr)
                    return usage("run --check takes only the file");
            }
            run.word = "run " + run.sequencePath;
        }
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
        // Ends the previous monitor's options. The pointer must go before push_back below, which
        // may move the commands and leave it dangling; the set must go so that a second monitor
        // can take the same options again.
        m_monitor = nullptr;
        m_given.erase(OptionScope::Monitor);
        const CommandWord* known = nullptr;
        for (const CommandWord& entry : kCommandWords) {
            if (entry.word == word)
                known = &entry;
        }
        if (known == nullptr)
            return usage("unknown command '" + word + "'");
        CliCommand command;
        command.kind = known->kind;
        command.word = word;
        // A command with wrong arguments is never added; the refusal is already recorded.
        if (!commandArguments(command))
            return;
        m_options.commands.push_back(std::move(command));
        CliCommand& added = m_options.commands.back();
        if (added.kind == CliCommand::Kind::Monitor) {
            m_monitor = &added;
        } else if (added.kind == CliCommand::Kind::Serve || added.kind == CliCommand::Kind::Run) {
            // The rest of the line is theirs, so nothing is added after them.
            m_scope = scopeOf(added.kind);
            // Points into the vector. It stays valid because the new scope no longer leads to
            // command(), so the parser adds no further element.
            m_command = &added;
        }
    }

    // The words that follow a command as its arguments; false when they are wrong.
    bool commandArguments(CliCommand& command) {
        switch (command.kind) {
        case CliCommand::Kind::Set: {
            const auto what = argument("set needs what and a value: set voltage 12.5");
            // Asks for the value only when the first word was there; otherwise the missing first
            // word is already reported.
            const auto number = what ? argument("set " + *what + " needs a value") : std::nullopt;
            if (!number)
                return false;
            // Extended before the value is judged, because a refusal in setpoint() quotes the
            // whole command.
            command.word += " " + *what + " " + *number;
            return setpoint(*what, *number, command);
        }
        case CliCommand::Kind::Output: {
            const auto state = argument("output needs on or off");
            if (!state)
                return false;
            if (*state != "on" && *state != "off")
                return refuse("output " + *state + ": on or off");
            command.on = *state == "on";
            command.word += " " + *state;
            return true;
        }
        case CliCommand::Kind::Get: {
            const auto what = argument("get needs what: get voltage");
            if (!what)
                return false;
            command.word += " " + *what;
            command.quantityName = *what;
            for (const QuantityName& q : kGetQuantities) {
                if (q.name == *what) {
                    command.quantity = q.quantity;
                    return true;
                }
            }
            return refuse("get " + *what + ": not a value the supply has");
        }
        case CliCommand::Kind::Send: {
            const auto text = argument("send needs the text to send");
            if (!text)
                return false;
            command.word += " " + *text;
            command.bytes.assign(text->begin(), text->end());
            // The line end is added to the bytes only; the command's word keeps the text as typed.
            command.bytes.push_back('\n');
            return true;
        }
        case CliCommand::Kind::SendHex: {
            const auto hex = argument("send-hex needs the bytes in hex: send-hex \"01 03\"");
            if (!hex)
                return false;
            command.word += " " + *hex;
            const std::u16string text = utf16(*hex);
            std::size_t digits = 0;
            // Counts all but spaces and tabs, so "01 03" gives 4 and passes, "1 03" gives 3 and is
            // refused, and a blank text gives 0 and is refused too.
            for (const char16_t c : text)
                digits += c != u' ' && c != u'\t' ? 1 : 0;
            if (hasNonHexCharacters(text) || digits == 0 || digits % 2 != 0)
                return refuse("send-hex \"" + *hex + "\": pairs of hex digits, e.g. \"01 03 0A\"");
            command.bytes = parseHexText(text);
            return true;
        }
        case CliCommand::Kind::Monitor:
        case CliCommand::Kind::ListPorts:
        case CliCommand::Kind::Limits:
        case CliCommand::Kind::Serve:
        case CliCommand::Kind::Run:
            return true;
        }
        return true;
    }

    // Records the refusal and returns false, so that a case can end in one statement.
    bool refuse(std::string message) {
        usage(std::move(message));
        return false;
    }

    // Checks a value against the supply's facts for that setpoint and stores it both as the text
    // to send and as a number. An unknown name is a usage error; a bad value has an exit code of
    // its own, so a caller can tell the two apart.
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
        // With two decimals allowed, "set voltage 12.345" gives "set voltage 12.345: refused,
        // 12.345 has more decimals than the supply takes (2)".
        if (m_result.code == kExitOk)
            m_result = {kExitRefusedValue, command.word + ": refused, " + why};
        return false;
    }

    // What can only be judged on the whole line.
    void check() {
        const bool modbus = m_options.protocol.protocol == SupplyProtocol::Modbus;
        const std::set<std::string>& given = m_given[OptionScope::Call];
        const bool slaveGiven = given.count("--id") != 0;
        // Judged here so that --id may stand before --modbus. When both --id and --order lack it,
        // the message names --id.
        if (!modbus && (slaveGiven || given.count("--order") != 0))
            return usage(std::string(slaveGiven ? "--id" : "--order") + " needs --modbus");
        if (m_options.commands.empty())
            return usage("no command given");
        // Looking at the last command is enough: serve and run take the rest of the line, so
        // neither can have a command after it.
        if (m_options.commands.back().kind == CliCommand::Kind::Serve &&
            m_options.commands.size() > 1)
            return usage("serve runs alone, without other commands");
        if (m_options.commands.back().kind == CliCommand::Kind::Run &&
            m_options.commands.size() > 1)
            return usage("run runs alone, without other commands");
        // The protocol is settled only now, as --modbus may follow the get it rules out.
        for (const CliCommand& command : m_options.commands) {
            if (command.kind == CliCommand::Kind::Get &&
                !queryAvailable(m_options.protocol.protocol, command.quantity))
                return usage(command.word + ": a text command only; not available with --modbus");
        }
    }

    const std::vector<std::string>& m_args;
    CliOptions& m_options;
    // Index of the next argument not yet read.
    std::size_t m_at = 0;
    // Any code but kExitOk stops the loop in run().
    ParseResult m_result;
    // Where the options read now go: the call's, or after serve or run, theirs.
    OptionScope m_scope = OptionScope::Call;
    CliCommand* m_command = nullptr; // serve or run, which take the rest of the line
    CliCommand* m_monitor = nullptr; // the monitor whose options may follow
    // The options seen so far: the call's, the monitor's being read, serve's or run's.
    std::map<OptionScope, std::set<std::string>> m_given;
};

} // namespace

// One command that talks to the supply is enough, so list-ports followed by get needs a port. With
// no commands the answer is false.
bool CliOptions::needsPort() const {
    for (const CliCommand& command : commands) {
        if (command.kind != CliCommand::Kind::ListPorts &&
            command.kind != CliCommand::Kind::Limits &&
            !(command.kind == CliCommand::Kind::Run && command.checkOnly))
            return true;
    }
    return false;
}

// The span views a constant with static storage, so it stays valid for the whole program.
std::span<const CommandWord> cliCommandWords() {
    return kCommandWords;
}

// Commands are appended to what options already holds, so pass a fresh one, and use it only when
// the result is kExitOk.
ParseResult parseCommandLine(const std::vector<std::string>& args, CliOptions& options) {
    return Parser(args, options).run();
}
