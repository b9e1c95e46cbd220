/*
 * Exercises IniFile against real files, comparing exact bytes rather than parsed content, so a
 * lost comment or a changed line ending fails a test. Three tables drive string writes, string
 * reads and integer reads: each case puts its text at the fixture's path, makes one call and
 * checks the result. The single tests after them cover what depends on the file system: creation,
 * permissions, links, ownership and saves that must fail. They set up the state with plain system
 * calls, let IniFile act, then look at the file, its other names and the ".tmp" name beside it.
 */
#include "core/settings/ini_file.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class IniFileTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs with an empty
    // path. The file at m_path is not created: a test that wants one calls put first.
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_dir = m_folder.path();
        m_path = (m_dir / "param.ini").string();
    }

    // Replaces whatever the path held. The stream closes on return, so the bytes are on hand
    // before IniFile opens the file.
    static void put(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Reads through the stream buffer, which skips no white space. A missing file gives an empty
    // string, so tests that care about existence ask fs::exists as well.
    static std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder m_folder{"ini_file_test"};
    fs::path m_dir;
    std::string m_path;
};

// File contents are raw bytes, while names and values are UTF-16 as the caller passes them; the
// last case in the table shows the conversion, U+20AC being stored as the single byte 0x80.
struct WriteCase {
    const char* name;
    std::string before;
    std::u16string section, key, value;
    std::string after;
};

// A replaced line is rebuilt from the caller's key, so "  vset = 1 " becomes "VSET=2", while a
// matched section header keeps its spelling. A new key goes after the section's last line that is
// not blank: ISET=2 lands between VSET=1 and the empty line before [MODBUS]. Added lines take the
// file's own line ending, and an empty file gets CR LF. A value ends at its first line break, so
// "1\r\n[X]" stores 1 and cannot add a section.
const WriteCase kWriteCases[] = {
    {"ReplacedWhereItStandsCrLf", "[SETVAL]\r\nVSET=1\r\nISET=2\r\n", u"SETVAL", u"VSET", u"5.5",
     "[SETVAL]\r\nVSET=5.5\r\nISET=2\r\n"},
    {"ReplacedWhereItStandsLf", "[SETVAL]\nVSET=1\nISET=2\n", u"SETVAL", u"ISET", u"3",
     "[SETVAL]\nVSET=1\nISET=3\n"},
    {"NamesMatchWithoutCase", "[setval]\r\n  vset = 1 \r\n", u"SETVAL", u"VSET", u"2",
     "[setval]\r\nVSET=2\r\n"},
    {"MissingKeyAfterLastLineOfSection", "[SETVAL]\nVSET=1\n\n[MODBUS]\nID=01\n", u"SETVAL",
     u"ISET", u"2", "[SETVAL]\nVSET=1\nISET=2\n\n[MODBUS]\nID=01\n"},
    {"CommentsAndUnknownLinesKept",
     "; made by hand\r\n[SETVAL]\r\n; note\r\nVSET=1\r\nFOO = bar \r\n[OTHER]\r\nX=1\r\n",
     u"SETVAL", u"OCP", u"5.100",
     "; made by hand\r\n[SETVAL]\r\n; note\r\nVSET=1\r\nFOO = bar "
     "\r\nOCP=5.100\r\n[OTHER]\r\nX=1\r\n"},
    {"MissingSectionAtTheEnd", "[A]\r\nK=V\r\n", u"MODBUS", u"ID", u"01",
     "[A]\r\nK=V\r\n[MODBUS]\r\nID=01\r\n"},
    {"MissingSectionAfterUnendedLastLine", "[A]\nK=V", u"MODBUS", u"ID", u"01",
     "[A]\nK=V\n[MODBUS]\nID=01\n"},
    {"MissingKeyAfterUnendedLastLine", "[SETVAL]\r\nVSET=1", u"SETVAL", u"ISET", u"2",
     "[SETVAL]\r\nVSET=1\r\nISET=2\r\n"},
    {"ReplacedOnUnendedLastLine", "[S]\nK=old", u"S", u"K", u"new", "[S]\nK=new"},
    {"EmptyFileGetsCrLf", "", u"S", u"K", u"V", "[S]\r\nK=V\r\n"},
    {"FirstOfTwoSectionsWins", "[S]\nA=1\n[T]\n[s]\nK=2\n", u"S", u"K", u"3",
     "[S]\nA=1\nK=3\n[T]\n[s]\nK=2\n"},
    {"LineWithoutEqualsIsAKey", "[S]\nK\n", u"S", u"K", u"1", "[S]\nK=1\n"},
    {"KeyBeforeAnySectionNotMatched", "K=old\n[S]\n", u"S", u"K", u"new", "K=old\n[S]\nK=new\n"},
    {"EmptyValue", "[S]\r\nK=1\r\n", u"S", u"K", u"", "[S]\r\nK=\r\n"},
    {"LineBreakCutsValue", "[S]\r\n", u"S", u"K", u"1\r\n[X]", "[S]\r\nK=1\r\n"},
    {"OtherBytesKeptAndValueInCodePage", "[S]\r\nN=caf\xE9\x81\r\n", u"S", u"K", u"\u00E9\u20AC",
     "[S]\r\nN=caf\xE9\x81\r\nK=\xE9\x80\r\n"},
};

// WithParamInterface adds only GetParam; TestWithParam would bring in a second ::testing::Test
// base beside the one from IniFileTest.
class IniFileWrite : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniFileWrite, FileAfterWrite) {
    const WriteCase& c = GetParam();
    put(m_path, c.before);
    IniFile ini(m_path);
    ASSERT_TRUE(ini.writeString(c.section, c.key, c.value));
    EXPECT_EQ(get(m_path), c.after);
    EXPECT_FALSE(fs::exists(m_path + ".tmp"));
}

// The case name becomes part of the test's name, so it must be unique within its table and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, IniFileWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected value also fixes the expected return, which is its length in UTF-16 units.
struct ReadCase {
    const char* name;
    std::string content;
    std::u16string section, key;
    std::u16string value;
};

// Blanks are dropped at the ends only, so "  1 2 \t" reads as "1 2", and quotes go only as a pair.
// A missing key, a missing section and an empty value all read as an empty string with length 0. A
// value of 300 digits comes back as its first 259.
const ReadCase kReadCases[] = {
    {"Plain", "[SETVAL]\r\nVSET=12.20\r\n", u"SETVAL", u"VSET", u"12.20"},
    {"LfFile", "[SETVAL]\nVSET=12.20\nISET=2.10\n", u"SETVAL", u"ISET", u"2.10"},
    {"NamesWithoutCase", "[SetVal]\nvSeT=1\n", u"SETVAL", u"VSET", u"1"},
    {"BlanksAroundDropped", "  [ SETVAL ]  \n\t VSET  =  1 2 \t\n", u"SETVAL", u"VSET", u"1 2"},
    {"QuotesDropped", "[S]\nK=\"a b\"\n", u"S", u"K", u"a b"},
    {"SingleQuotesDropped", "[S]\nK='a'\n", u"S", u"K", u"a"},
    {"UnpairedQuoteKept", "[S]\nK=\"a\n", u"S", u"K", u"\"a"},
    {"MissingKey", "[S]\nA=1\n", u"S", u"K", u""},
    {"MissingSection", "[T]\nK=1\n", u"S", u"K", u""},
    {"KeyOfOtherSection", "[S]\nA=1\n[T]\nK=1\n", u"S", u"K", u""},
    {"KeyBeforeAnySection", "K=1\n[S]\n", u"S", u"K", u""},
    {"FirstKeyWins", "[S]\nK=1\nk=2\n", u"S", u"K", u"1"},
    {"FirstSectionWins", "[S]\nK=1\n[S]\nK=2\n", u"S", u"K", u"1"},
    {"EmptyValue", "[S]\nK=\n", u"S", u"K", u""},
    {"LoneCarriageReturnEndsValue", "[S]\nK=1\r2\n", u"S", u"K", u"1"},
    {"EqualsInValue", "[S]\nK=a=b\n", u"S", u"K", u"a=b"},
    {"CodePage", "[S]\nK=\xE9\x80\x81\n", u"S", u"K", u"\u00E9\u20AC\u0081"},
    {"CutTo259", "[S]\nK=" + std::string(300, '7') + "\n", u"S", u"K", std::u16string(259, u'7')},
};

class IniFileRead : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniFileRead, Value) {
    const ReadCase& c = GetParam();
    put(m_path, c.content);
    IniFile ini(m_path);
    // Starts out filled, so a read that finds nothing must clear it to pass.
    std::u16string value = u"stale";
    EXPECT_EQ(ini.readString(c.section, c.key, value), static_cast<int>(c.value.size()));
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFileRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntCase {
    const char* name;
    std::string content;
    int expected; // with the default 7
};

// An empty or missing value gives the default, but text without digits gives 0. Parsing stops at
// the first character that does not fit, so "2abc" is 2, and numbers beyond the range of int stop
// at its limits.
const IntCase kIntCases[] = {
    {"Digit", "[M]\nF=2\n", 2},
    {"LeadingBlanks", "[M]\nF=   3\n", 3},
    {"PlusSign", "[M]\nF=+1\n", 1},
    {"MinusSign", "[M]\nF=-2\n", -2},
    {"TrailingText", "[M]\nF=2abc\n", 2},
    {"NoDigits", "[M]\nF=abc\n", 0},
    {"SignOnly", "[M]\nF=-\n", 0},
    {"Quoted", "[M]\nF=\"3\"\n", 3},
    {"EmptyValueGivesDefault", "[M]\nF=\n", 7},
    {"MissingKeyGivesDefault", "[M]\nG=1\n", 7},
    {"TooLargeClamped", "[M]\nF=99999999999\n", INT_MAX},
    {"TooSmallClamped", "[M]\nF=-99999999999\n", INT_MIN},
};

class IniFileInt : public IniFileTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniFileInt, Value) {
    put(m_path, GetParam().content);
    // No case that parses a number expects 7, so a wrong fall back to the default cannot pass
    // unnoticed.
    EXPECT_EQ(IniFile(m_path).readInt(u"M", u"F", 7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFileInt, ::testing::ValuesIn(kIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedOnWrite) {
    IniFile ini(m_path);
    std::u16string value = u"stale";
    EXPECT_EQ(ini.readString(u"SETVAL", u"VSET", value), 0);
    EXPECT_EQ(value, u"");
    EXPECT_EQ(ini.readInt(u"MODBUS", u"FLOATID", 5), 5);
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(m_path));

    ASSERT_TRUE(ini.writeString(u"SETVAL", u"VSET", u"12.20"));
    ASSERT_TRUE(ini.writeFloatOrder(-3));
    EXPECT_EQ(get(m_path), "[SETVAL]\r\nVSET=12.20\r\n[MODBUS]\r\nFLOATID=-3\r\n");
    // The same object read nothing before the writes, so this also shows that it does not hold on
    // to the earlier, empty content.
    EXPECT_EQ(ini.readInt(u"MODBUS", u"FLOATID", 0), -3);
}

TEST_F(IniFileTest, StaleTemporaryFileIsReplaced) {
    put(m_path, "[S]\nK=1\n");
    // A plain file under the temporary name does not block a save, unlike the folder and the link
    // in FailedWritesLeaveTheOldFile.
    put(m_path + ".tmp", "left over from an interrupted write");
    ASSERT_TRUE(IniFile(m_path).writeString(u"S", u"K", u"2"));
    EXPECT_EQ(get(m_path), "[S]\nK=2\n");
    EXPECT_FALSE(fs::exists(m_path + ".tmp"));
}

TEST_F(IniFileTest, PermissionsOfTheFileAreKept) {
    put(m_path, "[S]\nK=1\n");
    // Mode 0640, which differs from the 0644 a new file gets under the common umask 022, so a
    // replacement that did not carry the mode over would show.
    fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(IniFile(m_path).writeString(u"S", u"K", u"2"));
    EXPECT_EQ(fs::status(m_path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniFileTest, WriteGoesThroughSymbolicLink) {
    const fs::path real = m_dir / "real.ini";
    put(real, "[S]\nK=1\n");
    fs::create_symlink(real, m_path);
    const fs::path hardLink = m_dir / "another-name.ini";
    // The real file now has two names besides the symbolic link, which makes a swapped file
    // visible through the name that was not written.
    fs::create_hard_link(real, hardLink);
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    ASSERT_TRUE(IniFile(m_path).writeString(u"S", u"K", u"2"));
    // Renaming a new file onto m_path would have put a regular file where the link stood.
    EXPECT_TRUE(fs::is_symlink(m_path));
    EXPECT_EQ(get(real), "[S]\nK=2\n");
    // Rewritten in place: the same file, so its other names see the change.
    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(get(hardLink), "[S]\nK=2\n");
}

// A save that cannot put a new file in the old one's place rewrites the old one where it stands:
// its other names see the change, and a folder that takes no new file still gets the save.
TEST_F(IniFileTest, AFileWithASecondNameIsRewrittenInPlace) {
    put(m_path, "[S]\nK=1\n");
    const fs::path other = m_dir / "another-name.ini";
    // Both names share one inode. A new file renamed over m_path would leave this name on the old
    // inode, still reading K=1.
    fs::create_hard_link(m_path, other);
    struct stat before {};
    ASSERT_EQ(::stat(m_path.c_str(), &before), 0);
    ASSERT_TRUE(IniFile(m_path).writeString(u"S", u"K", u"2"));
    EXPECT_EQ(get(other), "[S]\nK=2\n");
    struct stat after {};
    ASSERT_EQ(::stat(m_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Two links still: neither name was cut off from the file.
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_FALSE(fs::exists(m_path + ".tmp"));
}

// Root writes into any folder, so the save runs as another user in a child process there.
TEST_F(IniFileTest, AWritableFileInAFolderThatTakesNoNewFileIsStillSaved) {
    const fs::path folder = m_dir / "locked";
    fs::create_directory(folder);
    const fs::path file = folder / "param.ini";
    put(file, "[S]\r\nK=1\r\n");
    const bool asRoot = ::geteuid() == 0;
    constexpr uid_t kOtherUser = 54321;
    if (asRoot) {
        // The other user may pass through the test's folders, and owns the file but not its
        // folder.
        ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
        ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    }
    // With 0555 the file inside can be reached but no entry can be added, so the temporary file
    // cannot be made. The mode is put back before the checks, since the folder could not be
    // emptied without write permission.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    bool saved = false;
    if (asRoot) {
        // The user is changed in a child so that the parent stays root for the cleanup. The child
        // answers through its exit status alone: a failed ASSERT there would return into a second
        // copy of the test runner.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because a process that has given up root may no longer change
            // it. The real ids are set too, as access() judges by them; it must report the folder
            // as closed, or the save would prove nothing.
            const bool ok = ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                            ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                            ::access(folder.c_str(), W_OK) != 0 &&
                            IniFile(file.string()).writeString(u"S", u"K", u"2");
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal counts as a failed save.
        saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        saved = IniFile(file.string()).writeString(u"S", u"K", u"2");
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(saved);
    EXPECT_EQ(get(file), "[S]\r\nK=2\r\n");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// In a shared sticky folder another user's link named param.ini could make the program rewrite
// any file this user may write; another user's param.ini is not this program's to replace.
// Giving a file another owner needs root: elsewhere the cases are skipped.
TEST_F(IniFileTest, AnotherUsersLinkOrFileIsLeftUntouched) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link and a file another owner";
    constexpr uid_t kOtherUser = 54321;
    const fs::path shared = m_dir / "shared";
    fs::create_directory(shared);
    // Set by chmod because the mode given at creation is narrowed by the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path victim = m_dir / "victim.conf";
    put(victim, "[S]\nK=precious\n");
    const fs::path planted = shared / "param.ini";
    fs::create_symlink(victim, planted);
    // lchown changes the link itself; chown would follow it and give away the victim file instead.
    ASSERT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
    // This runs as root, whom the file's mode bits do not stop, so the refusal cannot come from
    // them.
    EXPECT_FALSE(IniFile(planted.string()).writeString(u"S", u"K", u"changed"));
    EXPECT_EQ(get(victim), "[S]\nK=precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));

    const fs::path theirs = shared / "their.ini";
    put(theirs, "[S]\nK=theirs\n");
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_FALSE(IniFile(theirs.string()).writeString(u"S", u"K", u"changed"));
    EXPECT_EQ(get(theirs), "[S]\nK=theirs\n");
    struct stat owner {};
    ASSERT_EQ(::stat(theirs.c_str(), &owner), 0);
    // A file put in its place by this process would belong to root.
    EXPECT_EQ(owner.st_uid, kOtherUser);
}

// Every way a save can fail leaves what was there untouched, and reports false.
TEST_F(IniFileTest, FailedWritesLeaveTheOldFile) {
    const std::string old = "[S]\r\nK=old\r\n";

    // The folder is a regular file, so nothing can be created in it.
    const fs::path notAFolder = m_dir / "plain";
    put(notAFolder, "x");
    EXPECT_FALSE(IniFile((notAFolder / "param.ini").string()).writeString(u"S", u"K", u"new"));
    EXPECT_EQ(get(notAFolder), "x");

    // The temporary file's name is taken by a folder.
    put(m_path, old);
    fs::create_directory(m_path + ".tmp");
    // Content makes the folder one that a plain remove cannot delete, and lets the test see that
    // nothing in it was touched.
    put(fs::path(m_path + ".tmp") / "inside", "y");
    EXPECT_FALSE(IniFile(m_path).writeString(u"S", u"K", u"new"));
    EXPECT_EQ(get(m_path), old);
    EXPECT_EQ(get(fs::path(m_path + ".tmp") / "inside"), "y");
    // Each obstacle is cleared before the next is set up, so that every refusal has one cause.
    fs::remove_all(m_path + ".tmp");

    // A link in place of the temporary file is not written through.
    const fs::path victim = m_dir / "victim";
    put(victim, "z");
    fs::create_symlink(victim, m_path + ".tmp");
    EXPECT_FALSE(IniFile(m_path).writeString(u"S", u"K", u"new"));
    EXPECT_EQ(get(m_path), old);
    EXPECT_EQ(get(victim), "z");
    // Removes the link, not the file it points to.
    fs::remove(m_path + ".tmp");

    // A read-only file.
    fs::permissions(m_path, fs::perms::owner_read | fs::perms::group_read);
    // The folder is still writable, and a rename needs only that, so the file's own mode has to be
    // respected for this to fail.
    EXPECT_FALSE(IniFile(m_path).writeString(u"S", u"K", u"new"));
    EXPECT_EQ(get(m_path), old);
    EXPECT_FALSE(fs::exists(m_path + ".tmp"));

    // The path names a folder.
    const fs::path folder = m_dir / "folder.ini";
    fs::create_directory(folder);
    EXPECT_FALSE(IniFile(folder.string()).writeString(u"S", u"K", u"new"));
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
