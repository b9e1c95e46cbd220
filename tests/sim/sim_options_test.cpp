/*
 * Checks the simulator's command line in two ways: by calling parseSimOptions directly through
 * parse, and by starting the real program with a malformed value. The direct tests look at the
 * fields of SimOptions after success, or at the error text after failure. The process tests look
 * at the exit code and at both output streams. Load profiles get the most attention, since one
 * text value carries a shape, its parameters and an optional time.
 */
#include "child_process.h"
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Puts a program name in front, as main would receive it. The list is taken by value, so the
// insertion leaves the caller's row untouched.
bool parse(std::vector<const char*> args, SimOptions& o, std::string& error) {
    args.insert(args.begin(), "psu-sim");
    return parseSimOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SimOptions, DefaultsAndEverySwitch) {
    // Holds the defaults: no arguments are given, so whatever is read from it was not set by a
    // switch.
    SimOptions d;
    std::string error;
    ASSERT_TRUE(parse({}, d, error));
    EXPECT_EQ(d.baud, 9600);
    EXPECT_EQ(d.slave, 1);
    EXPECT_EQ(d.floatOrder, 0);
    EXPECT_EQ(d.loadOhms, 10.0);
    EXPECT_EQ(d.loadProfile.shape, LoadProfile::Shape::Fixed);
    EXPECT_EQ(d.seed, 1u);
    EXPECT_EQ(d.timeScale, 1.0);
    EXPECT_FALSE(d.silent || d.splitReply || d.badCrc || d.wrongSlave || d.outputOn || d.help ||
                 d.version);

    SimOptions o;
    // Values sit at or near their limits where there is one: 247 is the highest Modbus slave
    // address and the seed is the largest 64-bit number. The switches for help and version stand
    // in the middle on purpose of the check: options after them must still be read.
    ASSERT_TRUE(parse({"--link",
                       "/tmp/x",
                       "--log",
                       "/tmp/l",
                       "--baud",
                       "115200",
                       "--slave",
                       "247",
                       "--float-order",
                       "3",
                       "--load-ohms",
                       "2.5",
                       "--reply-delay-ms",
                       "80",
                       "--split-reply",
                       "--bad-crc",
                       "--silent",
                       "--wrong-slave",
                       "--output-on",
                       "--flood",
                       "5000",
                       "--help",
                       "--version",
                       "--seed",
                       "18446744073709551615",
                       "--time-scale",
                       "60",
                       "--ocp-trip-after",
                       "2.5",
                       "--load-profile",
                       "ramp"},
                      o, error))
        << error;
    EXPECT_EQ(o.linkPath, "/tmp/x");
    EXPECT_EQ(o.logPath, "/tmp/l");
    EXPECT_EQ(o.baud, 115200);
    EXPECT_EQ(o.slave, 247);
    EXPECT_EQ(o.floatOrder, 3);
    EXPECT_EQ(o.loadOhms, 2.5);
    EXPECT_EQ(o.replyDelayMs, 80);
    EXPECT_TRUE(o.splitReply && o.badCrc && o.silent && o.wrongSlave && o.outputOn && o.help &&
                o.version);
    EXPECT_EQ(o.floodBytesPerS, 5000);
    EXPECT_EQ(o.seed, 18446744073709551615u);
    EXPECT_EQ(o.timeScale, 60.0);
    EXPECT_EQ(o.ocpTripAfter, 2.5);
    EXPECT_EQ(o.loadProfile.shape, LoadProfile::Shape::Ramp);
}

using Shape = LoadProfile::Shape;

// A profile's own parameters in the order they are written.
std::vector<double> paramsOf(const LoadProfile& p) {
    // Brings the differently stored parameters of each shape into one list, so a table row can be
    // compared with a single equality. A fixed load has no parameters and gives an empty list.
    switch (p.shape) {
    case Shape::Steps:
        return p.stepOhms;
    case Shape::Ramp:
        return {p.rampFrom, p.rampTo};
    case Shape::Noise:
        return {p.noiseVolts, p.noiseAmps};
    case Shape::Battery:
        return {p.battery.capacityAh, p.battery.ohms, p.battery.emptyVolts, p.battery.fullVolts};
    case Shape::Fixed:
        break;
    }
    return {};
}

// One way of writing a profile and what it must parse to, with defaults filled in for the parts
// left out.
struct ProfileForm {
    const char* text;
    Shape shape;
    std::vector<double> params;
    double seconds;
};

TEST(SimOptions, LoadProfileForms) {
    // A shape alone takes all its defaults; parameters and time can be given separately, so
    // "steps:3" keeps the 2 seconds. For a battery the leading parameters can be given alone:
    // "battery:2" sets the capacity and keeps 0.5, 10 and 13.
    const ProfileForm rows[] = {
        {"steps", Shape::Steps, {10, 4}, 2},
        {"steps:10,5,2,1@2", Shape::Steps, {10, 5, 2, 1}, 2},
        {"steps:3", Shape::Steps, {3}, 2},
        {"steps:0,1e3,2.5@0.25", Shape::Steps, {0, 1000, 2.5}, 0.25},
        {"ramp", Shape::Ramp, {20, 2}, 10},
        {"ramp:1,30@60", Shape::Ramp, {1, 30}, 60},
        {"ramp:5,5", Shape::Ramp, {5, 5}, 10},
        {"noise", Shape::Noise, {0.05, 0.01}, 0.1},
        {"noise:0.1,0.02@0.5", Shape::Noise, {0.1, 0.02}, 0.5},
        {"noise:0,0", Shape::Noise, {0, 0}, 0.1},
        {"battery", Shape::Battery, {0.01, 0.5, 10, 13}, 2},
        {"battery:2", Shape::Battery, {2, 0.5, 10, 13}, 2},
        {"battery:2,0.05,11.5,12.6", Shape::Battery, {2, 0.05, 11.5, 12.6}, 2},
    };
    for (const ProfileForm& r : rows) {
        SCOPED_TRACE(r.text);
        SimOptions o;
        std::string error;
        ASSERT_TRUE(parse({"--load-profile", r.text}, o, error)) << error;
        EXPECT_EQ(o.loadProfile.shape, r.shape);
        EXPECT_EQ(paramsOf(o.loadProfile), r.params);
        // A battery accepts no '@seconds', so the seconds column of its rows has no meaning and is
        // not compared.
        if (r.shape != Shape::Battery) {
            EXPECT_EQ(o.loadProfile.seconds, r.seconds);
        }
    }
}

// One option with a value that must be refused, and the words expected in the explanation.
struct Malformed {
    const char* option;
    const char* value;
    const char* reason; // part of the message after the value
};

void PrintTo(const Malformed& m, std::ostream* os) {
    *os << m.option << " '" << m.value << "'";
}

class SimOptionsMalformed : public ::testing::TestWithParam<Malformed> {};

// The real program: exit code 2, no port line, the message naming the option and value.
TEST_P(SimOptionsMalformed, ExitsWithTwoAndOneLineSayingWhy) {
    const Malformed& m = GetParam();
    ChildProcess sim;
    // Option and value go in as separate arguments with no shell between, so spaces and
    // punctuation reach the program unchanged.
    ASSERT_TRUE(sim.start({PSU_SIM_PATH, m.option, m.value}));
    const std::string out = sim.readRest(std::chrono::milliseconds(5000));
    const auto status = sim.wait(std::chrono::milliseconds(5000));
    ASSERT_TRUE(status.has_value());
    // The exit code below has a meaning only if the program ended by itself; after a signal this
    // check stops the test first.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(out, "");
    const std::string err = sim.errorText();
    // Keeps the first line only; if there is no newline, substr takes the whole text.
    const std::string line = err.substr(0, err.find('\n'));
    const std::string head = std::string("psu-sim: bad value for ") + m.option + ": " + m.value;
    EXPECT_EQ(line.substr(0, head.size()), head) << err;
    // The search starts after the echoed value, so words in the value itself cannot pass for the
    // explanation.
    EXPECT_NE(line.find(m.reason, head.size()), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimOptionsMalformed,
    ::testing::Values(Malformed{"--load-profile", "", "unknown shape"},
                      Malformed{"--load-profile", "stairs", "unknown shape 'stairs'"},
                      Malformed{"--load-profile", "Steps", "unknown shape"},
                      Malformed{"--load-profile", "steps:", "parameters expected"},
                      Malformed{"--load-profile", "steps@2", "follow a ':'"},
                      Malformed{"--load-profile", "steps:10,,5", "numbers separated"},
                      Malformed{"--load-profile", "steps:10,x", "numbers separated"},
                      Malformed{"--load-profile", "steps: 10", "numbers separated"},
                      Malformed{"--load-profile", "steps:10,nan", "numbers separated"},
                      Malformed{"--load-profile", "steps:-1", "resistance -1"},
                      Malformed{"--load-profile", "steps:10@", "seconds after '@'"},
                      Malformed{"--load-profile", "steps:10@0", "seconds after '@'"},
                      Malformed{"--load-profile", "steps:10@2@3", "seconds after '@'"},
                      Malformed{"--load-profile", "steps:@2", "numbers separated"},
                      Malformed{"--load-profile", "ramp:5", "two resistances"},
                      Malformed{"--load-profile", "ramp:1,2,3", "two resistances"},
                      Malformed{"--load-profile", "ramp:1,-2", "0..1e+09 ohms"},
                      Malformed{"--load-profile", "noise:0.1", "two amplitudes"},
                      Malformed{"--load-profile", "noise:-0.1,0", "amplitudes must be"},
                      Malformed{"--load-profile", "noise:0.1,11", "amplitudes must be"},
                      Malformed{"--load-profile", "noise:0.1,0.1@-1", "seconds after '@'"},
                      Malformed{"--load-profile", "battery:0", "capacity"},
                      Malformed{"--load-profile", "battery:1,0", "internal resistance"},
                      Malformed{"--load-profile", "battery:1,0.1,12,11", "V0 < V1"},
                      Malformed{"--load-profile", "battery:1,0.1,-1,11", "V0 < V1"},
                      Malformed{"--load-profile", "battery:1,2,3,4,5", "at most four"},
                      Malformed{"--load-profile", "battery:1@5", "no '@seconds'"},
                      Malformed{"--time-scale", "0", ""}, Malformed{"--time-scale", "-60", ""},
                      Malformed{"--time-scale", "inf", ""},
                      Malformed{"--time-scale", "1000001", ""},
                      Malformed{"--time-scale", "60x", ""}, Malformed{"--seed", "-1", ""},
                      Malformed{"--ocp-trip-after", "0", ""},
                      Malformed{"--ocp-trip-after", "86401", ""}, Malformed{"--seed", "x", ""},
                      Malformed{"--seed", "18446744073709551616", ""}),
    [](const auto& info) {
        // "--load-profile steps:10,x" -> "load_profile_steps_10_x_5": readable and unique.
        std::string name;
        // GoogleTest allows only letters, digits and underscores in these names. Adding 2 skips
        // the leading dashes of the option, and the cast is needed because isalnum is undefined
        // for negative characters.
        for (const char* p : {info.param.option + 2, "_", info.param.value}) {
            for (; *p != '\0'; ++p)
                name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        // The index keeps names unique when values differ only in punctuation: "steps:2" and
        // "steps@2" would both become "steps_2".
        return name + "_" + std::to_string(info.index);
    });

TEST(SimOptions, BadArgumentsAreRefusedWithAReason) {
    // Covers an unknown switch, a missing value, numbers just outside the range (0 and 248 around
    // 1..247), trailing characters after a number, and values that are not finite.
    const std::vector<std::vector<const char*>> rows = {
        {"--nope"},
        {"--slave"},
        {"--slave", "0"},
        {"--slave", "248"},
        {"--slave", "1x"},
        {"--float-order", "4"},
        {"--float-order", "-1"},
        {"--load-ohms", "-1"},
        {"--load-ohms", "inf"},
        {"--load-ohms", "nan"},
        {"--baud", "0"},
        {"--flood", "0"},
        {"--reply-delay-ms", "-5"},
        {"--link", ""},
        {"--log"},
    };
    for (const auto& row : rows) {
        // The value is added to the trace only if the row has one, because row[1] does not exist
        // for a lone switch.
        SCOPED_TRACE(row[0] + std::string(row.size() > 1 ? std::string(" ") + row[1] : ""));
        SimOptions o;
        std::string error;
        EXPECT_FALSE(parse(row, o, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, UsageNamesEverySwitch) {
    const std::string usage = simUsage();
    // Besides switches, the list looks for notes on STATUS? and for the start of each profile
    // form; the bracket before the colon marks the parameters as optional.
    for (const char* s : {"--link",           "--log",         "--baud",
                          "--slave",          "--float-order", "--load-ohms",
                          "--reply-delay-ms", "--split-reply", "--bad-crc",
                          "--silent",         "--wrong-slave", "--flood",
                          "--help",           "STATUS?",       "bit 6",
                          "--load-profile",   "steps[:",       "ramp[:",
                          "noise[:",          "battery[:",     "--seed",
                          "--time-scale",     "--output-on",   "--version"}) {
        EXPECT_NE(usage.find(s), std::string::npos) << s;
    }
}

} // namespace
