// The Monitor tab's section of the settings file: what a load gives for the values a file may
// hold, what a save writes next to the six keys of the windows, and folder names that the file's
// code page could not hold as they are.
#include "core/settings/monitor_settings.h"
#include "core/settings/settings.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class MonitorSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_dir = m_folder.path();
        m_ini.setPath((m_dir / "param.ini").string());
    }
    void put(const std::string& bytes) const {
        std::ofstream out(m_ini.path(), std::ios::binary);
        out << bytes;
    }
    std::string get() const {
        std::ifstream in(m_ini.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder m_folder{"monitor_settings"};
    fs::path m_dir;
    IniFile m_ini;
};

constexpr char kWindowKeys[] = "[SETVAL]\r\nVSET=5.00\r\nISET=1.000\r\nOVP=20.00\r\nOCP=3.000\r\n"
                               "[MODBUS]\r\nID=07\r\nFLOATID=3\r\n";

struct LoadCase {
    const char* name;
    const char* section; // the lines after "[MONITOR]"
    MonitorSettings expected;
};

const LoadCase kLoadCases[] = {
    {"NoSection", nullptr, {500, "", 0}},
    {"AllKeys",
     "INTERVAL=2500\r\nFOLDER=/home/op/runs\r\nPLOTSPAN=3\r\n",
     {2500, "/home/op/runs", 3}},
    {"IntervalBelowRange", "INTERVAL=20\r\n", {100, "", 0}},
    {"IntervalAboveRange", "INTERVAL=3600000\r\n", {60000, "", 0}},
    {"IntervalNoNumber", "INTERVAL=fast\r\n", {100, "", 0}},
    {"SpanOutOfRange", "PLOTSPAN=4\r\n", {500, "", 0}},
    {"SpanNegative", "PLOTSPAN=-1\r\n", {500, "", 0}},
    {"KeysAnyCase", "interval=1000\r\nplotspan=2\r\n", {1000, "", 2}},
    {"EncodedFolder",
     "FOLDER=/home/op/Messungen%20M%C3%A4rz\r\n",
     {500, "/home/op/Messungen M\xC3\xA4rz", 0}},
    {"MalformedEscapeKept", "FOLDER=/tmp/100%\r\n", {500, "/tmp/100%", 0}},
};

class MonitorSettingsLoad : public MonitorSettingsTest,
                            public ::testing::WithParamInterface<LoadCase> {};

TEST_P(MonitorSettingsLoad, Values) {
    const LoadCase& c = GetParam();
    std::string file = kWindowKeys;
    if (c.section != nullptr)
        file += std::string("[MONITOR]\r\n") + c.section;
    put(file);
    EXPECT_EQ(loadMonitorSettings(m_ini), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorSettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorSettingsTest, DefaultsLeaveAFileWithoutTheSectionAlone) {
    put(kWindowKeys);
    saveMonitorSettings(m_ini, MonitorSettings{});
    EXPECT_EQ(get(), kWindowKeys);
}

TEST_F(MonitorSettingsTest, SectionFollowsTheWindowsKeys) {
    // A first run: the windows' save creates the file, the monitor's adds its section after it.
    SettingsRecord record{u"12.20", u"2.10", u"31.00", u"5.100", u"01", 0};
    saveSettings(m_ini, record);
    saveMonitorSettings(m_ini, {200, "/data/psu runs", 2});
    EXPECT_EQ(get(), "[SETVAL]\r\nVSET=12.20\r\nISET=2.10\r\nOVP=31.00\r\nOCP=5.100\r\n"
                     "[MODBUS]\r\nID=01\r\nFLOATID=0\r\n"
                     "[MONITOR]\r\nINTERVAL=200\r\nFOLDER=/data/psu%20runs\r\nPLOTSPAN=2\r\n");

    // Saved again, with a value back at its default: replaced where it stands; the six keys of
    // the windows stay where they are, in their order.
    saveSettings(m_ini, record);
    saveMonitorSettings(m_ini, {500, "/data/psu runs", 2});
    EXPECT_EQ(get(), "[SETVAL]\r\nVSET=12.20\r\nISET=2.10\r\nOVP=31.00\r\nOCP=5.100\r\n"
                     "[MODBUS]\r\nID=01\r\nFLOATID=0\r\n"
                     "[MONITOR]\r\nINTERVAL=500\r\nFOLDER=/data/psu%20runs\r\nPLOTSPAN=2\r\n");
    EXPECT_EQ(loadMonitorSettings(m_ini), (MonitorSettings{500, "/data/psu runs", 2}));
}

// The detached window's place is a key of its own added to the section; the other keys and
// sections stay as they were, and the other keys read as before.
TEST_F(MonitorSettingsTest, TheDetachedWindowIsANewKeyOnly) {
    const std::string before =
        std::string(kWindowKeys) + "[MONITOR]\r\nINTERVAL=200\r\nFOLDER=/runs\r\nPLOTSPAN=2\r\n";
    put(before);
    EXPECT_FALSE(loadMonitorWindow(m_ini).has_value());
    const MonitorSettings settings = loadMonitorSettings(m_ini);
    // A screen left of the primary one has negative positions.
    saveMonitorWindow(m_ini, MonitorWindow{-1900, 30, 1600, 1000});
    saveMonitorSettings(m_ini, settings);
    EXPECT_EQ(get(), before + "WINDOW=-1900,30,1600,1000\r\n");
    EXPECT_EQ(loadMonitorWindow(m_ini), (MonitorWindow{-1900, 30, 1600, 1000}));
    EXPECT_EQ(loadMonitorSettings(m_ini), settings);
}

TEST(MonitorWindowText, OnlyFourWholeNumbersOfAUsableSize) {
    EXPECT_EQ(parseWindow("10,20,1600,1000"), (MonitorWindow{10, 20, 1600, 1000}));
    for (const char* bad : {"0,0,99,600", "0,0,800", "0,0,800,600px", "0,0,800,99999999999",
                            "0,0,800,600,1", "", "a,b,c,d", "0, 0,800,600"})
        EXPECT_FALSE(parseWindow(bad).has_value()) << bad;
}

TEST_F(MonitorSettingsTest, AnyFolderSurvivesTheFile) {
    // Blanks at the ends, quotes, '=', '%', a CR, and characters no ANSI code page has.
    const std::string folders[] = {" /tmp/lead and trail ",
                                   "/tmp/\"quoted\"",
                                   "/tmp/a=b;c#d",
                                   "/tmp/100%",
                                   "C:\\Users\\op\\Desktop",
                                   "/tmp/\xE6\xB8\xAC\xE5\xAE\x9A/\xF0\x9F\x94\x8B",
                                   "/tmp/cr\rlf"};
    for (const std::string& folder : folders) {
        saveMonitorSettings(m_ini, {500, folder, 0});
        EXPECT_EQ(loadMonitorSettings(m_ini).folder, folder) << folder;
        EXPECT_EQ(decodeFolder(encodeFolder(folder)), folder);
    }
    EXPECT_EQ(encodeFolder("C:\\Runs/2024 May"), "C:\\Runs/2024%20May");
}

} // namespace
