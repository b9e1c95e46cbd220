#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool parse(std::vector<const char*> args, SimOptions& o, std::string& error) {
    args.insert(args.begin(), "psu-sim");
    return parseSimOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SimOptions, DefaultsAndEverySwitch) {
    SimOptions d;
    std::string error;
    ASSERT_TRUE(parse({}, d, error));
    EXPECT_EQ(d.baud, 9600);
    EXPECT_EQ(d.slave, 1);
    EXPECT_EQ(d.floatOrder, 0);
    EXPECT_EQ(d.loadOhms, 10.0);
    EXPECT_FALSE(d.silent || d.splitReply || d.badCrc || d.wrongSlave || d.help);

    SimOptions o;
    ASSERT_TRUE(parse(
        {"--link",           "/tmp/x", "--log",         "/tmp/l",    "--baud",      "115200",
         "--slave",          "247",    "--float-order", "3",         "--load-ohms", "2.5",
         "--reply-delay-ms", "80",     "--split-reply", "--bad-crc", "--silent",    "--wrong-slave",
         "--flood",          "5000",   "--help"},
        o, error))
        << error;
    EXPECT_EQ(o.linkPath, "/tmp/x");
    EXPECT_EQ(o.logPath, "/tmp/l");
    EXPECT_EQ(o.baud, 115200);
    EXPECT_EQ(o.slave, 247);
    EXPECT_EQ(o.floatOrder, 3);
    EXPECT_EQ(o.loadOhms, 2.5);
    EXPECT_EQ(o.replyDelayMs, 80);
    EXPECT_TRUE(o.splitReply && o.badCrc && o.silent && o.wrongSlave && o.help);
    EXPECT_EQ(o.floodBytesPerS, 5000);
}

TEST(SimOptions, BadArgumentsAreRefusedWithAReason) {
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
        SCOPED_TRACE(row[0] + std::string(row.size() > 1 ? std::string(" ") + row[1] : ""));
        SimOptions o;
        std::string error;
        EXPECT_FALSE(parse(row, o, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, UsageNamesEverySwitch) {
    const std::string usage = simUsage();
    for (const char* s : {"--link", "--log", "--baud", "--slave", "--float-order", "--load-ohms",
                          "--reply-delay-ms", "--split-reply", "--bad-crc", "--silent",
                          "--wrong-slave", "--flood", "--help", "STATUS?", "bit 6"}) {
        EXPECT_NE(usage.find(s), std::string::npos) << s;
    }
}

} // namespace
