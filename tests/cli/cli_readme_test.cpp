// The shell script of the README's "Automation" section, run as written against psu-sim.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The first sh block after the heading, without its fences.
std::string scriptAfter(const std::string& markdown, const std::string& heading) {
    // The newlines on both sides make the heading match as a whole line, so "### Automation" or a
    // longer title is passed over.
    const std::size_t section = markdown.find("\n" + heading + "\n");
    const std::size_t open = markdown.find("```sh\n", section);
    const std::size_t close = markdown.find("\n```", open);
    // A find that starts at npos gives npos again, so one missing part carries through and can be
    // checked here, after all three searches.
    if (section == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    // The 6 is the length of the opening fence with its newline; the + 1 keeps the script's last
    // newline. An empty block gives a count of 5 - 6 + 1 = 0.
    return markdown.substr(open + 6, close - open - 6 + 1);
}

TEST(CliReadme, TheAutomationExampleWorksAsWritten) {
    const std::string script =
        scriptAfter(fileContent(TAVRIN_SOURCE_DIR "/README.md"), "## Automation");
    ASSERT_FALSE(script.empty()) << "no sh block under \"## Automation\" in README.md";
    const std::filesystem::path dir = tempPath("readme");
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the shell reads it.
    std::ofstream(dir / "soak.sh") << script;

    LoggedSim sim;
    ASSERT_TRUE(sim.start());
    const std::string bin = std::filesystem::path(TAVRIN_CLI_PATH).parent_path().string();
    std::string out;
    // The tool's folder comes first in PATH, so a bare command name finds the built one; the cd
    // makes relative output land in the test's folder.
    const int code = runToEnd({"/bin/sh", "-c",
                               "cd '" + dir.string() + "' && PATH='" + bin + "':\"$PATH\" PORT='" +
                                   sim.port() + "' sh soak.sh"},
                              std::chrono::seconds(60), out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "output on at 12.00 V\n6 readings in soak.csv\n");

    const auto rows = linesOf(fileContent((dir / "soak.csv").string()));
    // Six readings plus the first row, which the loop skips.
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_NE(rows[i].find(",12.00,1.200,14.40,CV"), std::string::npos) << rows[i];
    EXPECT_TRUE(waitForLoggedRx(sim.logPath(), "OUT0\n", std::chrono::seconds(5)));
    const std::string received = sim.received(5);
    // Each call that sets something asks first what the supply holds.
    const std::string state = "VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n";
    EXPECT_EQ(received.rfind(state + "VSET1:12.00\nISET1:1.500\nOUT1\nVOUT1?\nMOUT1?\n", 0), 0u)
        << received;
    EXPECT_EQ(received.substr(received.size() - state.size() - 5), state + "OUT0\n");
    std::filesystem::remove_all(dir);
}

} // namespace
