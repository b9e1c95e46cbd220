/*
 * Turns the words after run into fields of a CliCommand, in one pass from left to right followed
 * by the checks that need the whole list. The first problem ends the parse, and fields written
 * before it keep their new values, so a command is usable only after a true return.
 */
#include "run_options.h"

#include "core/text/number_text.h"

#include <charconv>
#include <cmath>
#include <set>

namespace {

// The whole text has to be one number in 1..max: "12x" stops from_chars before the end, empty text
// and overflow set ec, and a leading blank or plus sign is refused too.
std::optional<long> countOf(const std::string& text, long max) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > max)
        return std::nullopt;
    return value;
}

} // namespace

bool parseRunOptions(const std::vector<std::string>& args, CliCommand& command, bool& verbose,
                     bool& json, std::string& problem) {
    // Holds option names without their values, so --repeat=2 and --repeat 3 collide; the --check
    // test after the loop uses it again.
    std::set<std::string> given;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        // A word with a single dash, and "--" itself, counts as the file name. An empty word
        // leaves the path empty, so it cannot stand in for the file.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (!command.sequencePath.empty()) {
                problem = "run takes one file (" + command.sequencePath + ", then " + arg + ")";
                return false;
            }
            command.sequencePath = arg;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (!given.insert(name).second) {
            problem = "run " + name + " is given twice";
            return false;
        }
        if (name == "--check" || name == "--verbose" || name == "--json") {
            if (equals != std::string::npos) {
                problem = name + " takes no value";
                return false;
            }
            (name == "--check" ? command.checkOnly : name == "--verbose" ? verbose : json) = true;
            continue;
        }
        // Names are settled before a value is looked for, so a mistyped last option is called
        // unknown rather than short of a value. The closing else below relies on this list: what
        // reaches it is --interval.
        if (name != "--repeat" && name != "--csv" && name != "--at-end" && name != "--interval" &&
            name != "--misses") {
            problem = "run: unknown option " + name;
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (at + 1 < args.size()) {
            // Takes the next word whatever it looks like: --csv --check names a file "--check" and
            // the loop never sees it as an option.
            value = args[++at];
        } else {
            problem = name + " needs a value";
            return false;
        }
        if (name == "--repeat") {
            const auto count = countOf(value, 1000000);
            if (!count) {
                problem = "--repeat " + value + ": a count, 1..1000000";
                return false;
            }
            command.repeat = static_cast<int>(*count);
        } else if (name == "--misses") {
            const auto count = countOf(value, 1000000);
            if (!count) {
                problem = "--misses " + value + ": a number of readings, at least 1";
                return false;
            }
            command.missLimit = static_cast<int>(*count);
        } else if (name == "--csv") {
            if (value.empty()) {
                problem = "--csv needs a file name";
                return false;
            }
            command.csvPath = value;
        } else if (name == "--at-end") {
            if (value != "off" && value != "keep") {
                problem = "--at-end " + value + ": off or keep";
                return false;
            }
            command.keepAtEnd = value == "keep";
        } else {
            const std::optional<double> seconds = finiteNumber(value, std::chars_format::fixed);
            if (!seconds || *seconds < 0.01 || *seconds > 3600.0) {
                problem = "--interval " + value + ": seconds, 0.01..3600";
                return false;
            }
            // Rounds to the nearest millisecond, so 0.0126 becomes 13 ms where truncation would
            // give 12. The lower bound keeps the result at 10 ms or more.
            command.interval = std::chrono::milliseconds(std::llround(*seconds * 1000.0));
        }
    }
    if (command.sequencePath.empty()) {
        problem = "run needs a sequence file: run FILE";
        return false;
    }
    // These three may go together; any name left over belongs to a real run. Done after the loop,
    // so --csv out.csv is refused whether it stands before or after --check.
    given.erase("--check");
    given.erase("--verbose");
    given.erase("--json");
    if (command.checkOnly && !given.empty()) {
        problem = "run --check takes only the file";
        return false;
    }
    command.word = "run " + command.sequencePath;
    return true;
}
