// tavrin-cli's option table against what it drives: the parser reads each option by the row of
// the place it is given in, and --help and the man page tell the same options, commands and exit
// codes.
#include "cli_option_table.h"
#include "cli_options.h"
#include "cli_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::string refusal; // empty: the line is read
    std::function<bool(const CliOptions&)> read = nullptr;
};

const CliCommand& last(const CliOptions& options) {
    return options.commands.back();
}

// The same name after different commands is read by a different row.
const ParseCase kParseCases[] = {
    {"MonitorIntervalFromTenMilliseconds",
     {"monitor", "--interval", "0.02"},
     "",
     [](const CliOptions& o) { return last(o).interval.count() == 20; }},
    {"ServeIntervalFromFiftyMilliseconds",
     {"serve", "--interval", "0.02"},
     "--interval 0.02: seconds, 0.05..3600"},
    {"RunIntervalUpToAnHour",
     {"run", "f.csv", "--interval", "3601"},
     "--interval 3601: seconds, 0.01..3600"},
    {"RunMissesOnTheRunCommand",
     {"run", "f.csv", "--misses", "3"},
     "",
     [](const CliOptions& o) { return last(o).missLimit == 3 && last(o).word == "run f.csv"; }},
    {"MonitorCsvNeedsAName", {"monitor", "--csv="}, "--csv needs a file name"},
    {"ServeCsvEmptyRecordsNothing",
     {"serve", "--csv="},
     "",
     [](const CliOptions& o) { return o.serve.csvPath.empty() && o.serve.scpi.has_value(); }},
    {"RunCsvIsItsLog",
     {"run", "f.csv", "--csv", "log.csv"},
     "",
     [](const CliOptions& o) { return last(o).csvPath == "log.csv"; }},
    {"VerboseAfterRunIsTheCalls",
     {"--json", "run", "f.csv", "--verbose", "--json"},
     "",
     [](const CliOptions& o) { return o.verbose && o.json; }},
    {"VerboseTwiceAfterRun",
     {"run", "f.csv", "--verbose", "--verbose"},
     "run --verbose is given twice"},
    {"CheckTakesOnlyTheFile", {"run", "--check", "f.csv", "--json"}, ""},
    {"CheckWithARunOption",
     {"run", "--check", "f.csv", "--misses", "2"},
     "run --check takes only the file"},
    {"CountIsNoRunOption", {"run", "f.csv", "--count", "2"}, "run: unknown option --count"},
    {"CallOptionAfterServe", {"serve", "--timeout", "100"}, "serve: unknown option --timeout"},
    {"AllowFromRepeats",
     {"serve", "--allow-from", "10.0.0.0/8", "--allow-from", "::1"},
     "",
     [](const CliOptions& o) { return o.serve.allowFrom.size() == 2; }},
    {"AllowFromRefusal",
     {"serve", "--allow-from", "10.1"},
     "--allow-from 10.1: an address or a range, e.g. 192.168.1.0/24"},
    {"MonitorOptionsEndWithTheNextCommand",
     {"monitor", "--count", "2", "get", "voltage", "monitor", "--count", "3"},
     "",
     [](const CliOptions& o) {
         return o.commands.size() == 3 && o.commands[0].count == 2L && o.commands[2].count == 3L;
     }},
    {"DurationAfterCount",
     {"monitor", "--count", "2", "--duration", "1"},
     "monitor takes --duration or --count, not both"},
    // A value that may be left out: the next word is its value only when it is not an option.
    {"DiscoveryAloneTakesTheUsualPrefix",
     {"serve", "--mqtt", "b", "--mqtt-discovery", "--interval", "2"},
     "",
     [](const CliOptions& o) {
         return o.serve.mqttDiscovery == "homeassistant" && o.serve.interval.count() == 2000;
     }},
    {"DiscoveryLastOnTheLine",
     {"serve", "--mqtt", "b", "--mqtt-discovery"},
     "",
     [](const CliOptions& o) { return o.serve.mqttDiscovery == "homeassistant"; }},
    {"DiscoveryWithItsPrefix",
     {"serve", "--mqtt-discovery", "lab/hub", "--mqtt", "b"},
     "",
     [](const CliOptions& o) { return o.serve.mqttDiscovery == "lab/hub"; }},
    {"DiscoveryInline",
     {"serve", "--mqtt", "b", "--mqtt-discovery=hub"},
     "",
     [](const CliOptions& o) { return o.serve.mqttDiscovery == "hub"; }},
    {"DiscoveryPrefixWithAWildcard",
     {"serve", "--mqtt", "b", "--mqtt-discovery", "hub/#"},
     "--mqtt-discovery hub/#: topic levels without + or #, e.g. homeassistant"},
    {"DiscoveryOffUnlessGiven",
     {"serve", "--mqtt", "b"},
     "",
     [](const CliOptions& o) { return o.serve.mqttDiscovery.empty(); }},
    {"ShortHelp", {"-h"}, "", [](const CliOptions& o) { return o.help; }},
    {"ShortHelpIsNoServeOption", {"serve", "-h"}, "serve: unknown option -h"},
};

class CliOptionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CliOptionParse, ReadByTheRowOfItsPlace) {
    const ParseCase& c = GetParam();
    CliOptions options;
    const ParseResult result = parseCommandLine(c.args, options);
    EXPECT_EQ(result.message, c.refusal);
    EXPECT_EQ(result.code, c.refusal.empty() ? kExitOk : kExitUsage);
    if (c.read && result.code == kExitOk) {
        EXPECT_TRUE(c.read(options));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliOptionParse, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text between a line that starts with `from` and the next one that starts with `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find("\n" + from);
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find("\n" + to, start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// Roff's font changes and escaped minus signs taken out: "\-\-order" -> "--order".
std::string plain(const std::string& roff) {
    std::string text;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff.compare(i, 2, "\\f") == 0) {
            i += 2;
            continue;
        }
        if (roff.compare(i, 2, "\\-") == 0)
            ++i;
        text += roff[i];
    }
    return text;
}

// The text a tag line shows: ".B" joins its arguments with blanks, ".BI" and ".BR" alternate fonts
// and join them as they are (.BI \-\-port " PATH" -> "--port PATH").
std::string tagText(const std::string& line) {
    const std::size_t blank = line.find(' ');
    const bool alternating = line.compare(0, blank, ".B") != 0 && line.compare(0, blank, ".I") != 0;
    std::string text;
    bool quoted = false;
    bool first = true;
    for (std::size_t i = blank + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!alternating && !first)
                text += ' ';
            while (i + 1 < line.size() && line[i + 1] == ' ')
                ++i;
        } else {
            text += c;
            first = false;
        }
    }
    return plain(text);
}

// Whether `text` names the option itself, not only a longer one it starts ("--mqtt-prefix").
bool mentions(const std::string& text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        if (after == text.size() ||
            !(std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '-'))
            return true;
    }
    return false;
}

// The entries of a man page section: the tag line after each .TP, with the text up to the next.
std::vector<std::pair<std::string, std::string>> entries(const std::string& section) {
    std::vector<std::pair<std::string, std::string>> found;
    for (std::size_t at = section.find(".TP\n"); at != std::string::npos;) {
        const std::size_t tag = at + 4;
        const std::size_t tagEnd = section.find('\n', tag);
        const std::size_t next = section.find(".TP\n", tagEnd);
        found.emplace_back(
            section.substr(tag, tagEnd - tag),
            section.substr(tagEnd, next == std::string::npos ? std::string::npos : next - tagEnd));
        at = next;
    }
    return found;
}

// How an option's tag reads in the man page once its fonts are gone: "--order K|auto", "-h,
// --help".
std::string tagOf(const CliOption& option) {
    std::string tag = option.shortName.empty() ? "" : std::string(option.shortName) + ", ";
    tag += option.name;
    if (!option.isFlag())
        tag += " " + std::string(option.argument);
    return tag;
}

std::string manPage() {
    return fileContent(TAVRIN_SOURCE_DIR "/cli/tavrin-cli.1");
}

TEST(CliManPage, OptionsAreTheTablesCallOptions) {
    const std::string man = manPage();
    ASSERT_FALSE(man.empty());
    std::set<std::string> documented;
    for (const auto& [tag, text] : entries(section(man, ".SH OPTIONS", ".SH ")))
        documented.insert(tagText(tag));
    std::set<std::string> table;
    for (const CliOption& option : cliOptions()) {
        if (option.in(OptionScope::Call))
            table.insert(tagOf(option));
    }
    EXPECT_EQ(documented, table);
}

// A command's own options are told in its entry under COMMANDS (run's in both of its entries).
TEST(CliManPage, EachCommandsEntryNamesItsOptions) {
    const auto commands = entries(section(manPage(), ".SH COMMANDS", ".SH "));
    const std::map<OptionScope, std::string> words = {{OptionScope::Monitor, "monitor"},
                                                      {OptionScope::Serve, "serve"},
                                                      {OptionScope::Run, "run"}};
    for (const auto& [scope, word] : words) {
        std::string told;
        for (const auto& [tag, text] : commands) {
            const std::string shown = tagText(tag);
            if (shown.rfind(word + " ", 0) == 0 || shown == word)
                told += shown + "\n" + plain(text);
        }
        ASSERT_FALSE(told.empty()) << word;
        for (const CliOption& option : cliOptions()) {
            if (option.in(scope) && !option.in(OptionScope::Call)) {
                EXPECT_TRUE(mentions(told, option.name)) << word << " " << option.name;
            }
        }
    }
}

// The first word of each entry of a --help section: lines indented by exactly `indent` blanks.
std::set<std::string> firstWords(const std::string& section, std::size_t indent) {
    std::set<std::string> words;
    for (const std::string& line : linesOf(section)) {
        if (line.size() > indent && line.find_first_not_of(' ') == indent)
            words.insert(line.substr(indent, line.find(' ', indent) - indent));
    }
    return words;
}

TEST(CliHelp, CommandsAndExitCodesAgreeWithTheManPage) {
    const CliResult help = runCli({"--help"});
    const CliResult shortForm = runCli({"-h"});
    ASSERT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(shortForm.code, 0);
    EXPECT_EQ(shortForm.out, help.out);
    const std::string man = manPage();

    std::set<std::string> parsed;
    for (const CommandWord& command : cliCommandWords())
        parsed.insert(std::string(command.word));
    EXPECT_EQ(firstWords(section(help.out, "Commands:", "Exit codes:"), 2), parsed);
    std::set<std::string> manCommands;
    for (const auto& [tag, text] : entries(section(man, ".SH COMMANDS", ".SH "))) {
        const std::string shown = tagText(tag);
        manCommands.insert(shown.substr(0, shown.find_first_of(" ,")));
    }
    EXPECT_EQ(manCommands, parsed);

    std::set<std::string> manCodes;
    for (const auto& [tag, text] : entries(section(man, ".SH \"EXIT STATUS\"", ".SH ")))
        manCodes.insert(tagText(tag));
    EXPECT_EQ(firstWords(section(help.out, "Exit codes:", "Errors go"), 2), manCodes);
}

} // namespace
