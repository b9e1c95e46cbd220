// The text command set's answers: when one is complete, and what it says.
#include "core/protocol/text_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Shape = TextReplyShape;

// A moment during reception: what has arrived so far, and whether it can be handed on without
// waiting any longer.
struct CompleteCase {
    const char* name;
    Shape shape;
    std::string received;
    bool complete;
};

// Volts and watts are complete at the second decimal, amperes at the third, so "12.00" finishes a
// voltage but may be a current with a digit still to come. A line feed finishes even a short
// number, while a carriage return alone does not. A status is one byte of any value, so a lone
// line feed is a whole status. An identification has no fixed length and is finished by its line
// feed alone.
const CompleteCase kCompleteCases[] = {
    {"Volts", Shape::Volts, "12.00", true},
    {"VoltsWithLeadingZero", Shape::Volts, "05.50", true},
    {"VoltsCutBeforeTheLastDigit", Shape::Volts, "12.0", false},
    {"VoltsCutAtThePoint", Shape::Volts, "12.", false},
    {"VoltsCutBeforeThePoint", Shape::Volts, "12", false},
    {"VoltsWithLineEnd", Shape::Volts, "12.0\r\n", true},
    {"VoltsCarriageReturnOnly", Shape::Volts, "12.0\r", false},
    {"Amperes", Shape::Amps, "2.000", true},
    {"AmperesOneDecimalShort", Shape::Amps, "2.00", false},
    {"AmperesTakeThreeDecimals", Shape::Amps, "12.00", false},
    {"Watts", Shape::Watts, "24.00", true},
    {"ModeCv", Shape::Mode, "CV", true},
    {"ModeCc", Shape::Mode, "CC", true},
    {"ModeOff", Shape::Mode, "OFF", true},
    {"ModeHalfOfOff", Shape::Mode, "OF", false},
    {"ModeFirstLetter", Shape::Mode, "C", false},
    {"StatusOneByte", Shape::Status, "\x41", true},
    {"StatusByteIsALineFeed", Shape::Status, "\n", true},
    {"StatusNothingYet", Shape::Status, "", false},
    {"IdentificationWaitsForTheLineOrTheQuiet", Shape::Identification, "TAVRIN PSU", false},
    {"IdentificationWithLineEnd", Shape::Identification, "TAVRIN PSU\n", true},
    {"Nothing", Shape::Volts, "", false},
    // No reading of this supply: never complete by its shape, so the deadline judges it.
    {"VoltsBeyondADoublesDigits", Shape::Volts, "12345678901234567.00", false},
};

class TextReplyComplete : public testing::TestWithParam<CompleteCase> {};

TEST_P(TextReplyComplete, ByShapeOrLineEnd) {
    EXPECT_EQ(textReplyComplete(GetParam().shape, GetParam().received), GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextReplyComplete, testing::ValuesIn(kCompleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    std::string reply;
    bool valid;
    // Compared only when valid is true; the 0.0 in the other rows is a filler.
    double value;
};

// The whole reply has to be one number. Blanks around it and a line end after it are dropped, but
// a line end inside is refused, and so are two answers run together, where a second point appears.
// Sixteen significant digits are too many. Leading zeros are not counted, so the long row ending
// in 12.50 has only four. Unlike a typed setpoint, a reply may begin with its point.
const NumberCase kNumberCases[] = {
    {"Volts", "12.00", true, 12.0},
    {"LeadingZero", "05.50", true, 5.5},
    {"Amperes", "2.345", true, 2.345},
    {"Whole", "12", true, 12.0},
    {"LineEnd", "12.34\r\n", true, 12.34},
    {"Blanks", " 12.34 ", true, 12.34},
    {"PointFirst", ".5", true, 0.5},
    {"Empty", "", false, 0.0},
    {"PointOnly", ".", false, 0.0},
    {"Negative", "-1.00", false, 0.0},
    {"Comma", "12,00", false, 0.0},
    {"Exponent", "1e3", false, 0.0},
    {"Unit", "12.00V", false, 0.0},
    {"TwoAnswersRunTogether", "12.002.000", false, 0.0},
    {"ModeInstead", "CV", false, 0.0},
    {"LineEndInside", "12\n.00", false, 0.0},
    {"TooManyDigits", "1234567890123456", false, 0.0},
    {"LeadingZerosDoNotCount", "00000000000000000012.50", true, 12.5},
};

class NumberReply : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberReply, Parses) {
    const auto value = parseNumberReply(GetParam().reply);
    ASSERT_EQ(value.has_value(), GetParam().valid);
    if (value) {
        // Exact equality on purpose: the parsed value must be the double that the same decimal
        // literal gives, with no rounding left over from adding up digits.
        EXPECT_EQ(*value, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberReply, testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextReplies, Mode) {
    EXPECT_EQ(parseModeReply("CV"), SupplyMode::ConstantVoltage);
    EXPECT_EQ(parseModeReply("CC\r\n"), SupplyMode::ConstantCurrent);
    EXPECT_EQ(parseModeReply("OFF"), SupplyMode::Off);
    // Case matters, and the next check shows that the whole answer must match and not just its
    // beginning.
    EXPECT_EQ(parseModeReply("cv"), std::nullopt);
    EXPECT_EQ(parseModeReply("CVX"), std::nullopt);
    EXPECT_EQ(parseModeReply(""), std::nullopt);
    EXPECT_EQ(modeName(SupplyMode::ConstantCurrent), "CC");
}

TEST(TextReplies, StatusBits) {
    // 59H has bits 0, 3, 4 and 6 set, and these account for the four flags expected to be true.
    const auto status = parseStatusReply("\x59"); // 0101 1001
    ASSERT_TRUE(status);
    EXPECT_EQ(status->raw, 0x59);
    EXPECT_TRUE(status->constantVoltage);
    EXPECT_FALSE(status->beep);
    EXPECT_FALSE(status->lock);
    EXPECT_TRUE(status->ovpOn);
    EXPECT_TRUE(status->ocpOn);
    EXPECT_FALSE(status->tripped);
    EXPECT_TRUE(status->output);
    EXPECT_FALSE(status->external);
    // The complement of 59H: 59H + A6H = FFH. The four flags that were clear above are therefore
    // the ones set here.
    const SupplyStatus all = decodeStatus(0xA6); // 1010 0110
    EXPECT_FALSE(all.constantVoltage);
    EXPECT_TRUE(all.beep);
    EXPECT_TRUE(all.lock);
    EXPECT_TRUE(all.tripped);
    EXPECT_TRUE(all.external);
    EXPECT_FALSE(all.output);

    // Length and fill character are given because a literal "\0" would turn into an empty string,
    // which is no status at all.
    EXPECT_EQ(parseStatusReply(std::string(1, '\0'))->raw, 0x00);
    EXPECT_EQ(parseStatusReply("\n")->raw, 0x0A) << "the byte itself may be a line feed";
    // A line end is dropped only when it follows the status byte; alone, as in the check before,
    // the line feed is the status itself.
    EXPECT_EQ(parseStatusReply("\x41\r\n")->raw, 0x41);
    EXPECT_EQ(parseStatusReply(""), std::nullopt);
    // Two bytes without a line end do not show which of them is the status, so neither is taken.
    EXPECT_EQ(parseStatusReply("\x41\x41"), std::nullopt);
}

TEST(TextReplies, Identification) {
    EXPECT_EQ(parseIdentificationReply("TAVRIN PSU-SIM V1.0 SN:00000001"),
              "TAVRIN PSU-SIM V1.0 SN:00000001");
    EXPECT_EQ(parseIdentificationReply(" TAVRIN X \r\n"), "TAVRIN X");
    // Nothing remains once the line end is gone, and that gives no result rather than an empty
    // name.
    EXPECT_EQ(parseIdentificationReply("\r\n"), std::nullopt);
    // A control character inside the text spoils the whole answer; it is not just left out.
    EXPECT_EQ(parseIdentificationReply("TAV\x01RIN"), std::nullopt);
    // C3 A9 is one accented letter in UTF-8, and bytes outside ASCII are refused as well.
    EXPECT_EQ(parseIdentificationReply("TAV\xC3\xA9"), std::nullopt);
}

} // namespace
