/*
 * Writes small ini files into a temporary folder, reads their [LIMITS] section as an Envelope and
 * checks which setpoint values are then refused. The reading tests go from put() through read(),
 * which opens the file afresh, so what is judged is the text on disk. A read gives back limits and
 * a list of problems together, and envelopeRefusal() turns the limits into either nothing or a
 * message for the user. The last test goes the other way, from an Envelope through writeEnvelope()
 * to the file and back.
 */
#include "core/safety/envelope.h"

#include "core/settings/ini_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

class EnvelopeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a path in a
    // folder that was not made.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    // Binary mode keeps the line ends exactly as given. Opening truncates, so a loop can call this
    // again for each case, and the stream closes on return, before read() opens the file.
    void put(const std::string& bytes) const {
        std::ofstream out(m_path, std::ios::binary);
        out << bytes;
    }
    // The stream-buffer iterator takes the bytes raw, with no whitespace skipped, so the result
    // can be compared byte for byte.
    std::string get() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    EnvelopeRead read() const { return readEnvelope(IniFile(m_path)); }

    TempFolder m_folder{"envelope_test"};
    // Built from m_folder, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::string m_path = (m_folder.path() / "param.ini").string();
};

TEST_F(EnvelopeTest, EachLimitRefusesWhatIsAboveItAndNothingElse) {
    put("[SETVAL]\r\nVSET=12.00\r\n[LIMITS]\r\nVOLTAGE=30.00\r\nCURRENT=3.000\r\nOVP=33.00\r\n"
        "OCP=3.300\r\nPOWER=50.0\r\nRAMP=2.00\r\nONTIME=600\r\nOFFONEXIT=1\r\n");
    const EnvelopeRead loaded = read();
    EXPECT_TRUE(loaded.problems.empty());
    const Envelope& e = loaded.envelope;
    EXPECT_EQ(e.powerWatts, 50.0);
    EXPECT_EQ(e.rampVoltsPerSecond, 2.0);
    EXPECT_EQ(e.onTimeSeconds, 600.0);
    EXPECT_TRUE(e.outputOffOnExit);

    struct Case {
        Setpoint setpoint;
        float allowed; // at the limit: accepted
        float above;
        const char* message;
    };
    // Voltage and current are tried one last digit above the limit, 30.01 against 30.00 and 3.001
    // against 3.000, where a wrong rounding or comparison would show first.
    const Case cases[] = {
        {Setpoint::Voltage, 30.0f, 30.01f, "30.01 V refused: above the voltage limit of 30.00 V"},
        {Setpoint::Current, 3.0f, 3.001f, "3.001 A refused: above the current limit of 3.000 A"},
        {Setpoint::Ovp, 33.0f, 40.0f,
         "40.00 V refused: above the over-voltage protection limit of 33.00 V"},
        {Setpoint::Ocp, 3.3f, 9.0f,
         "9.000 A refused: above the over-current protection limit of 3.300 A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The limit itself is still allowed; a refusal needs a value strictly above it.
        EXPECT_EQ(envelopeRefusal(e, c.setpoint, c.allowed), std::nullopt);
        EXPECT_EQ(envelopeRefusal(e, c.setpoint, 0.0f), std::nullopt);
        const auto refusal = envelopeRefusal(e, c.setpoint, c.above);
        ASSERT_TRUE(refusal);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the refusal begins with the message.
        EXPECT_EQ(refusal->rfind(c.message, 0), 0u) << *refusal;
        // Where the limit comes from: the key and the file.
        EXPECT_NE(refusal->find("in [LIMITS] of " + m_path), std::string::npos) << *refusal;
    }
    // NaN compares false with every number, so a plain "value > limit" would let it through. It
    // has to be refused all the same.
    EXPECT_TRUE(envelopeRefusal(e, Setpoint::Voltage, std::numeric_limits<float>::quiet_NaN()));
}

TEST_F(EnvelopeTest, MissingOrEmptyKeysLimitNothing) {
    // The four files are an empty one, one without the section, one whose keys have no value, and
    // one that limits only the current, which must leave the voltage free.
    for (const std::string file :
         {"", "[SETVAL]\nVSET=1\n", "[LIMITS]\nVOLTAGE=\nPOWER=\n", "[LIMITS]\nCURRENT=2\n"}) {
        SCOPED_TRACE(file);
        put(file);
        const EnvelopeRead loaded = read();
        EXPECT_TRUE(loaded.problems.empty());
        // 61 V is the supply's own highest voltage, as the message for VOLTAGE=99 in the next test
        // shows, so nothing from the file narrows it.
        EXPECT_EQ(envelopeRefusal(loaded.envelope, Setpoint::Voltage, 61.0f), std::nullopt);
        EXPECT_FALSE(loaded.envelope.powerWatts);
        EXPECT_EQ(loaded.envelope.rampVoltsPerSecond, 0.0);
        EXPECT_FALSE(loaded.envelope.outputOffOnExit);
    }
}

// A value that cannot be read never opens a setpoint: every setpoint is refused until the file is
// mended. A limit above the supply's own is reported and the supply's own stands.
TEST_F(EnvelopeTest, BadValuesAreReportedAndNeverWidenAnything) {
    struct Case {
        const char* line;
        // True if the line must make every setpoint refused, not just the one it names.
        bool locks;
        const char* problem;
    };
    // A lenient number parser would read 1e3 as 1000 and 1h as 1. Both must count as unreadable
    // here, since a misread limit could be wider than the one meant.
    const Case cases[] = {
        {"VOLTAGE=abc", true, "VOLTAGE in [LIMITS]"},
        {"CURRENT=-1", true, "CURRENT in [LIMITS]"},
        {"OVP=1e3", true, "OVP in [LIMITS]"},
        {"POWER=lots", true, "POWER in [LIMITS]"},
        {"RAMP=fast", true, "RAMP in [LIMITS]"},
        {"ONTIME=1h", true, "ONTIME in [LIMITS]"},
        {"OFFONEXIT=yes", true, "OFFONEXIT in [LIMITS]"},
        {"OFFONEXIT=2", true, "OFFONEXIT in [LIMITS]"},
        {"VOLTAGE=99", false, "99.00 V is above what the supply takes; 61.00 V stands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        put(std::string("[LIMITS]\n") + c.line + "\n");
        const EnvelopeRead loaded = read();
        // Fatal on purpose, because problems[0] is read next.
        ASSERT_EQ(loaded.problems.size(), 1u);
        EXPECT_NE(loaded.problems[0].find(c.problem), std::string::npos) << loaded.problems[0];
        EXPECT_EQ(!loaded.envelope.unreadable.empty(), c.locks);
        // The current is asked whichever key was bad: VOLTAGE=abc must refuse even 0.5 A, while
        // VOLTAGE=99 must not.
        const auto refusal = envelopeRefusal(loaded.envelope, Setpoint::Current, 0.5f);
        EXPECT_EQ(refusal.has_value(), c.locks);
        if (!c.locks) {
            // 99 V is replaced by the supply's own 61 V, and that limit is in force: 61.5 V is
            // refused.
            EXPECT_EQ(loaded.envelope.highestOf(Setpoint::Voltage), 61.0f);
            EXPECT_TRUE(envelopeRefusal(loaded.envelope, Setpoint::Voltage, 61.5f));
        }
    }
}

TEST_F(EnvelopeTest, WrittenAfterTheOtherSectionsAndReadBackTheSame) {
    const std::string before = "[SETVAL]\r\nVSET=12.00\r\n[MODBUS]\r\nFLOATID=0\r\n";
    put(before);
    Envelope e;
    // The limits are indexed by setpoint. Current and over-voltage protection are left unset,
    // which the file must show as keys with nothing after the equals sign.
    e.highest[static_cast<std::size_t>(Setpoint::Voltage)] = 5.0f;
    e.highest[static_cast<std::size_t>(Setpoint::Ocp)] = 1.25f;
    e.powerWatts = 12.5;
    e.rampVoltsPerSecond = 0.5;
    e.onTimeSeconds = 3600;
    e.outputOffOnExit = true;
    IniFile ini(m_path);
    ASSERT_TRUE(writeEnvelope(ini, e));
    // Comparing the whole file also shows that the sections already there keep their bytes. The
    // decimals differ by key: two for volts, three for amperes, one for the power and none for
    // whole seconds.
    EXPECT_EQ(get(), before + "[LIMITS]\r\nVOLTAGE=5.00\r\nCURRENT=\r\nOVP=\r\nOCP=1.250\r\n"
                              "POWER=12.5\r\nRAMP=0.50\r\nONTIME=3600\r\nOFFONEXIT=1\r\n");
    const EnvelopeRead back = read();
    EXPECT_TRUE(back.problems.empty());
    // Exact comparison is fair because 5.0 and 1.25 have exact binary forms and the decimals
    // written do not round them.
    EXPECT_EQ(back.envelope.highest, e.highest);
    EXPECT_EQ(back.envelope.powerWatts, e.powerWatts);
    EXPECT_EQ(back.envelope.rampVoltsPerSecond, e.rampVoltsPerSecond);
    EXPECT_EQ(back.envelope.onTimeSeconds, e.onTimeSeconds);
    EXPECT_EQ(back.envelope.outputOffOnExit, e.outputOffOnExit);
}

} // namespace
