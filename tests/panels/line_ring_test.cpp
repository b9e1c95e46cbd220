// The line view's model: the ring of lines fed by the display models' updates, positions that
// survive the ring turning, selection text, offsets, search in text and hex, time stamps.
#include "panels/line_ring.h"
#include "panels/receive_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pos = LineRing::Pos;

DisplayUpdate appendOf(std::u16string text, bool clear = false) {
    return DisplayUpdate{clear, std::move(text)};
}

// The same update applied to a plain string, as an edit would take it.
void applyTo(std::u16string& text, const DisplayUpdate& update) {
    if (update.clear)
        text.clear();
    text += update.append;
}

std::size_t breaksIn(const std::u16string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
}

// A ring holding these lines, in a ring of `capacity` slots that has turned `turned` lines first.
LineRing ringOf(const std::vector<std::u16string>& lines, std::size_t capacity,
                std::size_t turned) {
    LineRing ring(capacity);
    for (std::size_t i = 0; i < turned; ++i)
        ring.apply(appendOf(u"old\n"));
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? u"\n" : u"") + lines[i];
    ring.apply(appendOf(text, true));
    return ring;
}

} // namespace

// Every view of the receive display, block by block, through the ring: it holds what an edit
// applying the same updates holds, and counts its paragraphs and characters the same way.
TEST(LineRing, HoldsWhatTheDisplayModelShowsInEveryView) {
    const std::vector<std::string> blocks = {"OK\r\n",   "AB\r",
                                             "\nCD",     std::string("x\0y\r\n", 5),
                                             "\r\n\r\n", std::string(1500, 'L') + "\n",
                                             "tail"};
    for (const auto view :
         {ReceiveDisplay::View::Text, ReceiveDisplay::View::Hex, ReceiveDisplay::View::Modbus}) {
        SCOPED_TRACE(static_cast<int>(view));
        ReceiveDisplay model;
        if (view == ReceiveDisplay::View::Hex)
            model.setHex(true);
        if (view == ReceiveDisplay::View::Modbus)
            model.setModbus(true);
        LineRing ring(4);
        std::u16string edit;
        for (const std::string& block : blocks) {
            model.received(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
            const DisplayUpdate update = model.take();
            ring.apply(update);
            applyTo(edit, update);
            ASSERT_EQ(ring.text(), edit);
            EXPECT_EQ(ring.lineCount(), breaksIn(edit) + 1);
            EXPECT_EQ(ring.characterCount(), edit.size() + 1);
        }
        // "Receive as Hex" re-renders everything held: a clear and the whole text in one update.
        if (view != ReceiveDisplay::View::Modbus) {
            model.setHex(view == ReceiveDisplay::View::Text);
            const DisplayUpdate update = model.take();
            ring.apply(update);
            applyTo(edit, update);
            EXPECT_EQ(ring.text(), edit);
            EXPECT_EQ(ring.lineCount(), breaksIn(edit) + 1);
        }
    }
}

TEST(LineRing, EmptyAndClearedRingsAreOneEmptyLine) {
    LineRing ring;
    EXPECT_EQ(ring.lineCount(), 1u);
    EXPECT_EQ(ring.characterCount(), 1u);
    ring.apply(appendOf(u"a\nb\n"));
    EXPECT_EQ(ring.lineCount(), 3u);
    EXPECT_EQ(ring.line(ring.lastLine()), u"");
    ring.apply(appendOf(u"", true));
    EXPECT_EQ(ring.text(), u"");
    EXPECT_EQ(ring.lineCount(), 1u);
    EXPECT_EQ(ring.characterCount(), 1u);
}

// Lines are reused slot by slot: a stream of lines in a ring that is cleared before it fills
// never grows it, and a burst bigger than the ring grows it keeping every line in order.
TEST(LineRing, SlotsAreReusedAndGrowthKeepsOrder) {
    LineRing ring(8);
    for (int round = 0; round < 50; ++round) {
        ring.apply(appendOf(u"one\ntwo\nthree\nfour\nfive", true));
        ASSERT_EQ(ring.text(), u"one\ntwo\nthree\nfour\nfive");
    }
    EXPECT_EQ(ring.capacity(), 8u);
    EXPECT_GT(ring.firstLine(), 8u); // the serials went round the slots many times

    std::u16string burst;
    for (int i = 0; i < 100; ++i)
        burst += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\n";
    ring.apply(appendOf(burst));
    EXPECT_EQ(ring.text(), u"one\ntwo\nthree\nfour\nfive" + burst);
    EXPECT_EQ(ring.lineCount(), 105u);
    EXPECT_GE(ring.capacity(), 105u);
}

// A selection taken across the place where the ring's slots wrap round gives the lines in
// order, and keeps doing so while more lines arrive and the ring turns further.
TEST(LineRing, SelectionAcrossTheWrapSurvivesNewLines) {
    LineRing ring = ringOf({u"alpha", u"bravo", u"charlie", u"delta", u"echo"}, 8, 6);
    // The five lines occupy slots 7, 0, 1, 2, 3.
    ASSERT_EQ(ring.firstLine() % 8, 7u);
    const std::uint64_t first = ring.firstLine();
    const LineSelection selection{{first + 1, 2}, {first + 3, 3}};
    EXPECT_EQ(ring.textBetween(selection.anchor, selection.caret), u"avo\ncharlie\ndel");
    ring.apply(appendOf(u"\nfoxtrot\ngolf"));
    EXPECT_EQ(ring.textBetween(selection.caret, selection.anchor), u"avo\ncharlie\ndel");
    EXPECT_TRUE(selection.covers(first + 2, 0));
    EXPECT_FALSE(selection.covers(first + 3, 3));
    EXPECT_FALSE(selection.covers(first + 1, 1));
    // Once the display is emptied the positions are on lines that are gone.
    ring.apply(appendOf(u"new", true));
    EXPECT_FALSE(ring.holds(selection.anchor.line));
    EXPECT_EQ(ring.textBetween(selection.anchor, selection.caret), u"");
}

TEST(LineRing, OffsetsAndPositionsAgree) {
    const LineRing ring = ringOf({u"ab", u"", u"cde"}, 2, 3);
    const std::u16string text = ring.text();
    ASSERT_EQ(text, u"ab\n\ncde");
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        const Pos p = ring.posAt(offset);
        EXPECT_EQ(ring.offsetOf(p), offset);
        EXPECT_EQ(ring.textBetween(ring.begin(), p), text.substr(0, offset));
    }
    EXPECT_EQ(ring.posAt(999), ring.end());
}

struct NeedleCase {
    const char* name;
    std::u16string typed;
    LineSearch::Mode mode;
    std::u16string needle;
};

class NeedleTest : public ::testing::TestWithParam<NeedleCase> {};

TEST_P(NeedleTest, ReadsWhatIsTyped) {
    EXPECT_EQ(LineSearch::needleOf(GetParam().typed, GetParam().mode), GetParam().needle);
}

INSTANTIATE_TEST_SUITE_P(
    LineSearch, NeedleTest,
    ::testing::Values(NeedleCase{"text_as_typed", u"Ok 1", LineSearch::Mode::Text, u"Ok 1"},
                      NeedleCase{"hex_packed", u"0d0a", LineSearch::Mode::Hex, u"0D 0A "},
                      NeedleCase{"hex_spaced", u" 0D  0a ", LineSearch::Mode::Hex, u"0D 0A "},
                      NeedleCase{"hex_half_byte", u"0d0", LineSearch::Mode::Hex, u""},
                      NeedleCase{"hex_split_byte", u"0 d", LineSearch::Mode::Hex, u""},
                      NeedleCase{"hex_not_a_digit", u"0g", LineSearch::Mode::Hex, u""},
                      NeedleCase{"hex_empty", u"  ", LineSearch::Mode::Hex, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSearch, TextFindsEitherCaseAndWrapsBothWays) {
    const LineRing ring = ringOf({u"ok one", u"nothing", u"OK two"}, 4, 3);
    const std::uint64_t first = ring.firstLine();
    const auto find = [&](Pos from, bool forward) {
        return LineSearch::find(ring, u"ok", LineSearch::Mode::Text, from, forward);
    };
    auto m = find(ring.begin(), true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first, 0}));
    m = find({first, 1}, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first + 2, 0}));
    EXPECT_EQ(m->stop, (Pos{first + 2, 2}));
    m = find({first + 2, 1}, true); // past the last: round to the first
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first, 0}));
    m = find({first + 2, 0}, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first, 0}));
    m = find({first, 0}, false); // before the first: round to the last
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first + 2, 0}));
    // A needle pasted from a copy holds the line break it spans.
    m = LineSearch::find(ring, u"one\nnot", LineSearch::Mode::Text, ring.begin(), true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first, 3}));
    EXPECT_EQ(m->stop, (Pos{first + 1, 3}));
    EXPECT_FALSE(LineSearch::find(ring, u"one not", LineSearch::Mode::Text, ring.begin(), true));
    EXPECT_FALSE(LineSearch::find(ring, u"", LineSearch::Mode::Text, ring.begin(), true));
}

// Hex lines hold whole bytes and a line end shows as a byte before the break: the bytes CR LF
// are found across the break, never half a byte off.
TEST(LineSearch, HexFindsBytesAcrossLineBreaksOnByteBoundaries) {
    const LineRing ring = ringOf({u"41 31 0D ", u"0A 13 42 ", u""}, 4, 2);
    const std::uint64_t first = ring.firstLine();
    const std::u16string crlf = LineSearch::needleOf(u"0d0a", LineSearch::Mode::Hex);
    const auto m = LineSearch::find(ring, crlf, LineSearch::Mode::Hex, ring.begin(), true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, (Pos{first, 6}));
    EXPECT_EQ(m->stop, (Pos{first + 1, 3}));
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(LineSearch::matchesIn(ring, first, crlf, LineSearch::Mode::Hex), (Spans{{6, 9}}));
    EXPECT_EQ(LineSearch::matchesIn(ring, first + 1, crlf, LineSearch::Mode::Hex), (Spans{{0, 3}}));
    // A byte is found where it is, not inside its neighbours ("31 0D" holds no "10").
    const std::u16string b13 = LineSearch::needleOf(u"13", LineSearch::Mode::Hex);
    EXPECT_EQ(LineSearch::matchesIn(ring, first, b13, LineSearch::Mode::Hex), Spans{});
    EXPECT_EQ(LineSearch::matchesIn(ring, first + 1, b13, LineSearch::Mode::Hex), (Spans{{3, 6}}));
    const std::u16string b10 = LineSearch::needleOf(u"10", LineSearch::Mode::Hex);
    EXPECT_FALSE(LineSearch::find(ring, b10, LineSearch::Mode::Hex, ring.begin(), true));
}

TEST(LineRing, LinesCarryTheTimeOfTheirFirstCharacter) {
    LineRing ring;
    ring.setStamp(1000);
    ring.apply(appendOf(u"ab"));
    ring.setStamp(2000);
    ring.apply(appendOf(u"c\nd\n")); // "d" begins in this update; the open line is still empty
    ring.setStamp(3000);
    ring.apply(appendOf(u"e"));
    const std::uint64_t first = ring.firstLine();
    EXPECT_EQ(ring.stampOf(first), 1000);
    EXPECT_EQ(ring.stampOf(first + 1), 2000);
    EXPECT_EQ(ring.stampOf(first + 2), 3000);
}

TEST(LineRing, StampText) {
    EXPECT_EQ(stampText(0), u"00:00:00.000 ");
    EXPECT_EQ(stampText(((13 * 60 + 4) * 60 + 59) * 1000 + 7), u"13:04:59.007 ");
    EXPECT_EQ(stampText(86399999), u"23:59:59.999 ");
    EXPECT_EQ(stampText(-1), u"--:--:--.--- ");
}
