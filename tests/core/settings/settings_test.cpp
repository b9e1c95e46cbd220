/*
 * Loads and saves the settings record on a real param.ini in a temporary folder. Load tests put
 * exact bytes in the file and compare the edits' texts with a table; save tests compare the file
 * byte for byte or read it back with a load. The dividing line in every load is VSET: with text in
 * it the file's values count, without it the load reports a first run with fixed texts.
 */
#include "core/settings/settings.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// The edits' texts after the window's initialisation.
const SettingsRecord kInitial{u"12.00", u"2.000", u"31.00", u"5.100", u"", 0};

// The test framework builds a new fixture object for each test and each table row, so no file
// carries over from one to the next.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so nothing is written to a path
        // without a folder.
        ASSERT_TRUE(m_folder.isValid());
        m_dir = m_folder.path();
        m_path = (m_dir / "param.ini").string();
    }
    // Binary mode keeps the line ends as given, which matters because the cases use both \r\n and
    // \n.
    void put(const std::string& bytes) const {
        std::ofstream out(m_path, std::ios::binary);
        out << bytes;
    }
    std::string get() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder m_folder{"settings_test"};
    fs::path m_dir;
    std::string m_path;
};

// OVP and OCP here equal those of kInitial because a first run leaves these two alone; the other
// four values come from the load itself.
const SettingsRecord kFirstRun{u"12.20", u"2.10", u"31.00", u"5.100", u"01", 0};

struct LoadCase {
    const char* name;
    // An absent file and an empty one are separate cases, though both must give a first run.
    std::optional<std::string> file; // nullopt: no file
    bool firstRun;
    SettingsRecord values;
};

// A key missing beside a filled VSET empties its edit instead of keeping the initial text, and a
// missing FLOATID reads as 0. A VSET that is missing, empty or blank discards the whole file:
// ID=09 and FLOATID=2 still give 01 and 0.
const LoadCase kLoadCases[] = {
    {"NoFile", std::nullopt, true, kFirstRun},
    {"EmptyFile", "", true, kFirstRun},
    {"AllKeys",
     "[SETVAL]\r\nVSET=5.00\r\nISET=1.000\r\nOVP=20.00\r\nOCP=3.000\r\n[MODBUS]\r\nID=07\r\n"
     "FLOATID=3\r\n",
     false,
     {u"5.00", u"1.000", u"20.00", u"3.000", u"07", 3}},
    {"IsetMissingEmptiesItsEdit",
     "[SETVAL]\nVSET=5.00\nOVP=20.00\nOCP=3.000\n[MODBUS]\nID=07\n",
     false,
     {u"5.00", u"", u"20.00", u"3.000", u"07", 0}},
    {"OnlyVset", "[SETVAL]\nVSET=5\n", false, {u"5", u"", u"", u"", u"", 0}},
    {"TextsNotReformatted",
     "[SETVAL]\nVSET=12.2\nISET=abc\n",
     false,
     {u"12.2", u"abc", u"", u"", u"", 0}},
    {"FloatOrderWithVset",
     "[SETVAL]\nVSET=1\n[MODBUS]\nFLOATID=2\n",
     false,
     {u"1", u"", u"", u"", u"", 2}},
    {"FloatOrderWithoutVsetIgnored",
     "[SETVAL]\nISET=9.000\nOVP=1\nOCP=1\n[MODBUS]\nID=09\nFLOATID=2\n", true, kFirstRun},
    {"EmptyVsetIsFirstRun", "[SETVAL]\nVSET=\nISET=9.000\n[MODBUS]\nID=09\nFLOATID=2\n", true,
     kFirstRun},
    {"BlankVsetIsFirstRun", "[SETVAL]\nVSET=   \n", true, kFirstRun},
    {"FloatOrderNotANumber",
     "[SETVAL]\nVSET=1\n[MODBUS]\nFLOATID=x\n",
     false,
     {u"1", u"", u"", u"", u"", 0}},
    {"FloatOrderBlanksAndText",
     "[SETVAL]\nVSET=1\n[MODBUS]\nFLOATID=  2ab\n",
     false,
     {u"1", u"", u"", u"", u"", 2}},
    {"FloatOrderOutOfRangeKept",
     "[SETVAL]\nVSET=1\n[MODBUS]\nFLOATID=-5\n",
     false,
     {u"1", u"", u"", u"", u"", -5}},
    {"NamesWithoutCase",
     "[setval]\nvset=4\n[modbus]\nid=3\nfloatid=1\n",
     false,
     {u"4", u"", u"", u"", u"3", 1}},
};

class SettingsLoad : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, EditsAfterLoad) {
    const LoadCase& c = GetParam();
    if (c.file)
        put(*c.file);
    const LoadResult result = loadSettings(m_path, kInitial);
    EXPECT_EQ(result.firstRun, c.firstRun);
    // The two flags are opposites: an ordinary load sets OVP and OCP but not the RS485 id, a first
    // run the id but not OVP and OCP. The id read from the file is still in the values.
    EXPECT_EQ(result.setsOvpOcp(), !c.firstRun);
    EXPECT_EQ(result.setsRs485Id(), c.firstRun);
    EXPECT_EQ(result.values, c.values);
    // The load never writes.
    EXPECT_EQ(fs::exists(m_path), c.file.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, FirstRunKeepsTheInitialOvpOcpTexts) {
    // All six texts differ from the first-run ones, so the result shows which are kept: only 40.00
    // and 1.234 come through.
    const SettingsRecord current{u"x", u"y", u"40.00", u"1.234", u"z", 3};
    const LoadResult result = loadSettings(m_path, current);
    EXPECT_TRUE(result.firstRun);
    EXPECT_EQ(result.values, (SettingsRecord{u"12.20", u"2.10", u"40.00", u"1.234", u"01", 0}));
}

TEST_F(SettingsTest, FirstRunSaveCreatesTheSixKeysInOrder) {
    const LoadResult loaded = loadSettings(m_path, kInitial);
    saveSettings(m_path, loaded.values);
    EXPECT_EQ(get(), "[SETVAL]\r\nVSET=12.20\r\nISET=2.10\r\nOVP=31.00\r\nOCP=5.100\r\n"
                     "[MODBUS]\r\nID=01\r\nFLOATID=0\r\n");
    EXPECT_EQ(loadSettings(m_path, kInitial).values, loaded.values);
}

TEST_F(SettingsTest, SaveReplacesKeysWhereTheyStand) {
    // The sections stand in reverse order, with a comment, a foreign key and a foreign section. ID
    // is missing from the first section and goes after EXTRA, before the blank line; ISET and OVP
    // go after VSET. An empty text is still written, as "ISET=", and added lines take the file's
    // \n.
    put("; settings\n[MODBUS]\nFLOATID=1\nEXTRA=yes\n\n[SETVAL]\nOCP=1\nVSET=5\n[OTHER]\nA=b\n");
    saveSettings(m_path, {u"12.2", u"", u"61.00", u"10.000", u"05", 2});
    EXPECT_EQ(get(), "; settings\n[MODBUS]\nFLOATID=2\nEXTRA=yes\nID=05\n\n[SETVAL]\nOCP=10.000\n"
                     "VSET=12.2\nISET=\nOVP=61.00\n[OTHER]\nA=b\n");
}

TEST_F(SettingsTest, SavedTextsAreCutTo29Characters) {
    // One character over the limit, so 30 nines must come back as 29.
    const std::u16string long30(30, u'9');
    saveSettings(m_path, {long30, long30, u"1", u"2", long30, 0});
    const LoadResult loaded = loadSettings(m_path, kInitial);
    EXPECT_EQ(loaded.values.vset, std::u16string(29, u'9'));
    EXPECT_EQ(loaded.values.iset, std::u16string(29, u'9'));
    EXPECT_EQ(loaded.values.id, std::u16string(29, u'9'));
}

TEST_F(SettingsTest, FailedSaveIsSilentAndKeepsTheOldFile) {
    const std::string old = "[SETVAL]\r\nVSET=1\r\n";
    put(old);
    // A directory under this name blocks the save's temporary file, so the save fails before
    // param.ini is touched. The call must return without throwing.
    fs::create_directory(m_path + ".tmp");
    saveSettings(m_path, kFirstRun);
    EXPECT_EQ(get(), old);
}

} // namespace
