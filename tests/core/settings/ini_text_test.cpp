// The settings file's text edits and reads, without a file.
#include "core/settings/ini_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

Bytes b(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string s(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(IniText, PuttingAKeyInPlace) {
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        // Replaced where it stands; the other lines and their line ends untouched.
        {"[A]\r\nX=1\r\nY=2\r\n", "A", "X", "[A]\r\nX=9\r\nY=2\r\n"},
        {"[a]\nx = 1\n", "A", "X", "[a]\nX=9\n"},
        // Added after the section's last filled line, before its blank lines.
        {"[A]\r\nY=2\r\n\r\n[B]\r\n", "A", "X", "[A]\r\nY=2\r\nX=9\r\n\r\n[B]\r\n"},
        // A section added at the end, with the file's own line end.
        {"[B]\nZ=1\n", "A", "X", "[B]\nZ=1\n[A]\nX=9\n"},
        {"[B]\r\nZ=1", "A", "X", "[B]\r\nZ=1\r\n[A]\r\nX=9\r\n"},
        {"", "A", "X", "[A]\r\nX=9\r\n"},
        // A last line without a line end gets one before the new key.
        {"[A]\nY=2", "A", "X", "[A]\nY=2\nX=9\n"},
        // Only the first section of a name counts.
        {"[A]\nY=1\n[A]\nX=1\n", "A", "X", "[A]\nY=1\nX=9\n[A]\nX=1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s(iniWithKey(b(c.content), b(c.section), b(c.key), b("9"))), c.expected)
            << c.content;
}

TEST(IniText, ReadingAValue) {
    const Bytes content = b("[SETVAL]\r\n VSET = 12.00 \r\nQ=\"quoted\"\r\nE=\r\n"
                            "[MODBUS]\r\nID=07\r\n[setval]\r\nISET=1\r\n");
    EXPECT_EQ(s(*iniValue(content, b("setval"), b("vset"))), "12.00");
    EXPECT_EQ(s(*iniValue(content, b("SETVAL"), b("Q"))), "quoted");
    EXPECT_EQ(s(*iniValue(content, b("SETVAL"), b("E"))), "");
    EXPECT_EQ(s(*iniValue(content, b("MODBUS"), b("ID"))), "07");
    EXPECT_FALSE(iniValue(content, b("SETVAL"), b("ISET"))); // in a second [setval]
    EXPECT_FALSE(iniValue(content, b("NONE"), b("ID")));
    EXPECT_FALSE(iniValue(content, b("SETVAL"), b("")));
}

TEST(IniText, WholeNumbersAsAProfileReadGivesThem) {
    EXPECT_EQ(iniInt(b("07"), -1), 7);
    EXPECT_EQ(iniInt(b("  -12abc"), -1), -12);
    EXPECT_EQ(iniInt(b("+3"), -1), 3);
    EXPECT_EQ(iniInt(b("x"), -1), 0);
    EXPECT_EQ(iniInt(b(""), -1), -1);
    EXPECT_EQ(iniInt(b("99999999999999999999"), -1), INT_MAX);
    EXPECT_EQ(iniInt(b("-99999999999999999999"), -1), INT_MIN);
}

} // namespace
