// What the terminal page's displays and send box show: the receive display in its three views,
// the command log, their bounds and re-rendering, and the send box's conversions. Updates are
// applied to a plain string as the page applies them to its edits; the string's counts are the
// edit's (paragraphs = line breaks + 1, characters = length + 1).
#include "panels/command_log.h"
#include "panels/receive_display.h"
#include "panels/send_text.h"

#include "core/text/code_page.h"
#include "core/text/hex_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace {

// The tests take the bounds from DisplayText, so they follow a change there, but some literals
// rest on the present values: 1499 line ends fill the line limit of 1500 paragraphs, and 341 bytes
// of hex fill a paragraph of 1024 characters.
constexpr std::size_t kLineLimit = DisplayText::kLineLimit;
constexpr std::size_t kCharLimit = DisplayText::kCharLimit;
constexpr std::size_t kLineLength = DisplayText::kDisplayLineLength;

// UTF-8 of BMP text, so that failures print readably.
std::string utf8(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The length comes from the view, so zero bytes inside a literal survive only if the caller writes
// it with the sv suffix.
Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string hexOf(std::string_view s) {
    const Bytes b = bytesOf(s);
    return utf8(hexOfBytes(b));
}

// Starts with one empty line, so the result has one entry more than the text has breaks, like
// blockCount(). Text that ends in a break therefore yields an empty last entry, which several
// tests check for.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// The edit as the page keeps it: each update applied as it is taken.
struct Screen {
    std::u16string text;
    std::size_t breaks = 0;
    int clears = 0;

    // The clear comes before the append because one update can carry both, and the appended text
    // is then what arrived after the clear. The other order would wipe the new text.
    void apply(DisplayUpdate update) {
        if (update.clear) {
            text.clear();
            breaks = 0;
            ++clears;
        }
        // Breaks are counted from the appended part alone and reset with the text, so blockCount()
        // needs no scan of a screen that may hold a very long text.
        breaks +=
            static_cast<std::size_t>(std::count(update.append.begin(), update.append.end(), u'\n'));
        text += update.append;
    }
    std::size_t blockCount() const { return breaks + 1; }
    std::size_t characterCount() const { return text.size() + 1; }
    // Strictly greater: a screen exactly at a limit is still within bounds, and the edge tests
    // depend on this.
    bool overBounds() const { return blockCount() > kLineLimit || characterCount() > kCharLimit; }
    std::string shown() const { return utf8(text); }
};

// The receive display with its edit; every block applied at once unless a test merges them.
class Receive {
public:
    // Text is the view a new display starts in, so it needs no call. The frame at the end takes
    // whatever the switch produced, so that a clear from it is not mixed into the first block's
    // update.
    void view(ReceiveDisplay::View view) {
        if (view == ReceiveDisplay::View::Hex)
            model.setHex(true);
        if (view == ReceiveDisplay::View::Modbus)
            model.setModbus(true);
        frame();
    }
    // Hands the block over without taking an update, so several calls before the next frame() end
    // up merged in one update.
    void feed(std::string_view block) {
        model.received(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    }
    void feedAndShow(std::string_view block) {
        feed(block);
        frame();
    }
    void frame() { screen.apply(model.take()); }
    std::string shown() const { return screen.shown(); }

    ReceiveDisplay model;
    Screen screen;
};

// ---- Receive display: what each view shows, block by block and merged ----

using View = ReceiveDisplay::View;

struct ReceiveCase {
    // Becomes part of the gtest name, so it may hold only letters and digits and must be unique
    // within the suite.
    const char* name;
    View view;
    // The views point into string literals, which live for the whole run. Blocks with a zero byte
    // need the sv suffix, or the literal would end at the zero.
    std::vector<std::string_view> blocks;
    std::string shown;
    std::string afterToggle; // after "Receive as Hex" is clicked; unused in Modbus view
};

// gtest finds this overload by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveViewTest : public testing::TestWithParam<ReceiveCase> {};

// Runs the same blocks through two displays, one taking an update after each block and one taking
// a single update at the end. Both must show the same text, so how blocks fall into frames may not
// affect the result.
TEST_P(ReceiveViewTest, ShowsBlocksAndRendersHeldTextInTheOtherForm) {
    const ReceiveCase& c = GetParam();
    Receive perBlock;
    Receive merged;
    perBlock.view(c.view);
    merged.view(c.view);
    for (const std::string_view block : c.blocks) {
        perBlock.feedAndShow(block);
        merged.feed(block);
    }
    merged.frame();
    EXPECT_EQ(perBlock.shown(), c.shown);
    EXPECT_EQ(merged.shown(), c.shown) << "all blocks of one frame in one update";
    // A CR must not reach the edit in any view: text views show it as a break and hex views as the
    // digits 0D.
    EXPECT_EQ(perBlock.screen.text.find(u'\r'), std::u16string::npos);
    if (c.view == View::Modbus)
        return;
    // Flips the box: a Text case goes to hex, a Hex case to text. What appears then is rendered
    // from the held text, not from the screen, so it can differ from the live form.
    perBlock.model.setHex(c.view == View::Text);
    perBlock.frame();
    EXPECT_EQ(perBlock.shown(), c.afterToggle);
}

// In hex made from held text, a run of line ends gets one break after its first byte: A CR LF CR
// LF B gives "41 0D \n0A 0D 0A 42 ". Live hex shows a line only once it has a line end, so after
// OK CR LF the 0A waits for the next line. A zero byte cuts the rest of its block from the text
// and the held text, while live hex still shows it as 00.
INSTANTIATE_TEST_SUITE_P(
    Views, ReceiveViewTest,
    testing::Values(
        ReceiveCase{
            "TextCrLfIsOneBreak", View::Text, {"OK\r\n", "OK"}, "OK\nOK", "4F 4B 0D \n0A 4F 4B "},
        ReceiveCase{"TextCrLfSplitOverTwoBlocks",
                    View::Text,
                    {"AB\r", "\nCD"},
                    "AB\nCD",
                    "41 42 0D \n0A 43 44 "},
        ReceiveCase{
            "TextLoneCrAndLoneLfBreak", View::Text, {"A\rB\nC"}, "A\nB\nC", "41 0D \n42 0A \n43 "},
        ReceiveCase{"TextLfCrIsTwoBreaks", View::Text, {"A\n\rB"}, "A\n\nB", "41 0A \n0D 42 "},
        ReceiveCase{"TextCrCrLf", View::Text, {"A\r", "\r", "\nB"}, "A\n\nB", "41 0D \n0D 0A 42 "},
        ReceiveCase{"TextZeroByteEndsTheTextOfABlock",
                    View::Text,
                    {"AB\0CD\r\n"sv, "E"},
                    "ABE",
                    "41 42 45 "},
        ReceiveCase{"TextBlockStartingWithZero", View::Text, {"\0AB"sv, "C"}, "C", "43 "},
        ReceiveCase{"TextEmptyLineShownLiveNotAfterToggle",
                    View::Text,
                    {"A\r\n\r\nB"},
                    "A\n\nB",
                    "41 0D \n0A 0D 0A 42 "},
        ReceiveCase{
            "TextCodePage", View::Text, {"\x80\xE9\x81"}, "\u20AC\u00E9\u0081", "80 E9 81 "},
        ReceiveCase{"HexOkCrLfLfOpensTheNextLine", View::Hex, {"OK\r\n"}, "4F 4B 0D \n", "OK\n"},
        ReceiveCase{"HexLfPendingShownWithTheNextLine",
                    View::Hex,
                    {"OK\r\n", "X\n"},
                    "4F 4B 0D \n0A 58 0A \n",
                    "OK\nX\n"},
        ReceiveCase{"HexLoneLfShowsAtOnce", View::Hex, {"\n"}, "0A \n", "\n"},
        ReceiveCase{"HexNoLineEndStaysPending", View::Hex, {"AB"}, "", "AB"},
        ReceiveCase{
            "HexPartialLineOverThreeBlocks", View::Hex, {"4", "F", "\r\n"}, "34 46 0D \n", "4F\n"},
        // The run of line ends starts afresh with each block: the LF shows a line of its own.
        ReceiveCase{"HexCrLfSplitRunRestartsPerBlock",
                    View::Hex,
                    {"A\r", "\nB\n"},
                    "41 0D \n0A \n42 0A \n",
                    "A\nB\n"},
        ReceiveCase{"HexZeroByteShownInHex", View::Hex, {"A\0B\n"sv}, "41 00 42 0A \n", "A"},
        ReceiveCase{"HexTwoLinesInOneBlock", View::Hex, {"a\rb\rc"}, "61 0D \n62 0D \n", "a\nb\nc"},
        ReceiveCase{"ModbusOneLinePerBlock",
                    View::Modbus,
                    {"\x01\x03\x04", "\0\r"sv},
                    "01 03 04 \n00 0D \n",
                    ""},
        ReceiveCase{"ModbusLineEndsAreJustBytes", View::Modbus, {"\r\n\n"}, "0D 0A 0A \n", ""}),
    [](const testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.name); });

TEST(ReceiveDisplay, ToggledTwiceTheTextFormHasNoEmptyLines) {
    Receive r;
    r.feedAndShow("one\r\n\r\ntwo\r\n");
    EXPECT_EQ(r.shown(), "one\n\ntwo\n");
    // Both toggles fall into one frame, so the screen sees only the final text form. It is rebuilt
    // from the held text, where a run of line ends makes one break, and the empty line between
    // "one" and "two" is gone.
    r.model.setHex(true);
    r.model.setHex(false);
    r.frame();
    EXPECT_EQ(r.shown(), "one\ntwo\n");
}

TEST(ReceiveDisplay, PendingHexLineOutlivesTogglesAndClearReceiveButNotTheModbusSwitch) {
    Receive r;
    r.view(View::Hex);
    // No line end yet, so these two bytes wait unseen. The "41 42" in the later expectation can
    // only come from the waiting line, which has outlived both toggles and the clear.
    r.feedAndShow("AB");
    r.model.setHex(false);
    r.model.setHex(true);
    r.model.clear();
    r.frame();
    r.feedAndShow("\n");
    EXPECT_EQ(r.shown(), "41 42 0A \n");

    // Leaves 43 44 waiting, this time for the Modbus switch to drop.
    r.feedAndShow("CD");
    r.model.setModbus(true);
    r.model.setModbus(false);
    // Leaving Modbus mode lands in the text view, so hex has to be switched on again before the
    // last line end is fed. Only "0A" then appears, without 43 44 in front.
    r.model.setHex(true);
    r.frame();
    r.feedAndShow("\n");
    EXPECT_EQ(r.shown(), "0A \n");
}

// The CR has already been shown as a break when the toggles re-render the text. The display must
// still remember it, or the LF that follows would add a second break and show "A\n\nB".
TEST(ReceiveDisplay, CrLfSplitAroundAToggleIsOneBreak) {
    Receive r;
    r.feedAndShow("A\r");
    r.model.setHex(true);
    r.model.setHex(false);
    r.frame();
    r.feedAndShow("\nB");
    EXPECT_EQ(r.shown(), "A\nB");
}

TEST(ReceiveDisplay, ModbusSwitchEmptiesEverythingAndIgnoresTheHexBox) {
    Receive r;
    r.feedAndShow("kept\r\n");
    r.model.setModbus(true);
    r.frame();
    EXPECT_EQ(r.shown(), "");
    r.feedAndShow("\x05\x03");
    // In Modbus mode the hex box must change neither the view nor the text already shown.
    r.model.setHex(false);
    r.frame();
    EXPECT_EQ(r.model.view(), View::Modbus);
    EXPECT_EQ(r.shown(), "05 03 \n");
    r.model.setModbus(false);
    r.frame();
    EXPECT_EQ(r.model.view(), View::Text);
    // What came in Modbus mode went with the switch.
    r.model.setHex(true);
    r.frame();
    EXPECT_EQ(r.shown(), "");
}

TEST(ReceiveDisplay, AClearBetweenFramesDropsWhatWasWaitingBeforeIt) {
    Receive r;
    r.feedAndShow("old\r\n");
    r.feed("lost");
    r.model.clear();
    r.feed("new");
    // Taken directly rather than through frame(), so that the update itself can be checked: one
    // clear, followed only by what came after it. "lost" was never shown and must not appear.
    const DisplayUpdate update = r.model.take();
    EXPECT_TRUE(update.clear);
    EXPECT_EQ(utf8(update.append), "new");
    r.screen.apply(update);
    EXPECT_EQ(r.shown(), "new");
    // The held text went with the clear too.
    r.model.setHex(true);
    r.frame();
    EXPECT_EQ(r.shown(), "6E 65 77 ");
    // Nothing new: an empty update, no clear.
    const DisplayUpdate idle = r.model.take();
    EXPECT_FALSE(idle.clear);
    EXPECT_TRUE(idle.append.empty());
}

// ---- Bounds: the display and the held text are emptied before the block that finds them over ----

TEST(ReceiveDisplayBounds, LineLimitAtItsEdge) {
    Receive r;
    // 1499 breaks make 1500 paragraphs, exactly the limit.
    r.feedAndShow(repeat("x\r\n", 1499));
    EXPECT_EQ(r.screen.blockCount(), kLineLimit);
    // The bound is checked before a block is added. This block finds 1500, which is not over, and
    // leaves 1501; the next one finds 1501 and empties the display first.
    r.feedAndShow("y\r\n");
    EXPECT_EQ(r.screen.clears, 0) << "1500 paragraphs are not over the limit";
    EXPECT_EQ(r.screen.blockCount(), kLineLimit + 1);
    r.feedAndShow("end");
    EXPECT_EQ(r.screen.clears, 1);
    EXPECT_EQ(r.shown(), "end");
    r.model.setHex(true);
    r.frame();
    EXPECT_EQ(r.shown(), "65 6E 64 ");
}

TEST(ReceiveDisplayBounds, CharacterLimitAtItsEdge) {
    // Lines of 999 characters and a lone LF: one character shown per byte, well under 1500
    // lines, until the edit's character count is exactly the limit.
    Receive r;
    // 999 characters and a break make 1000 per line, and 999 stays below the 1024 at which the
    // display would add breaks of its own and upset the count.
    const std::size_t lines = (kCharLimit - 1) / 1000;
    std::string block = repeat(repeat("x", 999) + "\n", lines);
    // Pads the text to kCharLimit - 2 characters. The "e" then brings it to kCharLimit - 1, and
    // the edit's extra one makes characterCount() equal to the limit. The padding is shorter than
    // a full line, so it causes no break either.
    block += std::string(kCharLimit - 1 - block.size() - 1, 'x');
    r.feedAndShow(block);
    r.feedAndShow("e");
    EXPECT_EQ(r.screen.characterCount(), kCharLimit);
    EXPECT_LE(r.screen.blockCount(), kLineLimit);
    r.feedAndShow("f");
    EXPECT_EQ(r.screen.clears, 0) << "not one block early";
    EXPECT_EQ(r.screen.characterCount(), kCharLimit + 1);
    r.feedAndShow("g");
    EXPECT_EQ(r.screen.clears, 1);
    EXPECT_EQ(r.shown(), "g");
}

TEST(ReceiveDisplayBounds, HeldTextLimitAtItsEdge) {
    // CR LF holds two characters and shows one, so the held text passes its bound while the
    // display is still within both of its own.
    Receive r;
    // Each line holds 747 + 2 = 749 characters but shows 748, so the held text runs ahead of the
    // display by one for each line. 1400 lines stay below the 1500 limit.
    std::string block = repeat(repeat("x", 747) + "\r\n", 1400);
    // Makes sure that the resize below shortens the block; growing it would append zero bytes,
    // which end the text.
    ASSERT_GT(block.size(), kCharLimit);
    block.resize(kCharLimit - 1);
    // The cut must not fall on a CR or LF, or the blocks that follow would not count as plain
    // characters.
    ASSERT_EQ(block.back(), 'x');
    r.feedAndShow(block);
    // Brings the held text to exactly kCharLimit. "b" finds it at the bound and is added, making
    // it one over, and "c" is the block that finds it over.
    r.feedAndShow("a");
    r.feedAndShow("b");
    EXPECT_EQ(r.screen.clears, 0) << "the held text was exactly at its bound";
    EXPECT_FALSE(r.screen.overBounds());
    r.feedAndShow("c");
    EXPECT_EQ(r.screen.clears, 1) << "one character over";
    EXPECT_EQ(r.shown(), "c");
}

struct FloodCase {
    const char* name;
    View view;
    std::string block;
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveFloodTest : public testing::TestWithParam<FloodCase> {};

// Whatever the view, the display is emptied exactly when the edit's own counts say it is over,
// and stays within one block's rendering of its bounds.
TEST_P(ReceiveFloodTest, EmptiedExactlyWhenTheEditIsOverItsBounds) {
    const FloodCase& c = GetParam();
    Receive r;
    r.view(c.view);
    // Enough blocks to feed three times the character limit even when each byte shows as one
    // character, with a few to spare, so the display is emptied more than once in each case.
    const std::size_t blocks = 3 * kCharLimit / c.block.size() + 3;
    // Switching the view may itself have cleared the screen, so the count starts from here.
    const int first = r.screen.clears;
    int expected = first;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Read before the feed, because the state left by the previous block decides whether this
        // one empties the display.
        expected += r.screen.overBounds() ? 1 : 0;
        r.feedAndShow(c.block);
        ASSERT_EQ(r.screen.clears, expected) << "block " << i;
        // A byte shows as at most four characters, three of hex and a break, as in "0A \n". A
        // waiting hex line of up to kPendingLimit may also come out at once with the block.
        ASSERT_LE(r.screen.characterCount(),
                  kCharLimit + ReceiveDisplay::kPendingLimit + 4 * c.block.size() + kLineLength);
    }
    // A second clear shows that the counting starts afresh after the first.
    EXPECT_GE(expected - first, 2);
}

// The cases reach the bounds in different ways. Six-byte lines add 600 breaks a block, so the
// fourth block finds 1801 paragraphs; the short Modbus frame adds one paragraph each time and
// needs 1500 blocks to reach 1501.
INSTANTIATE_TEST_SUITE_P(
    Views, ReceiveFloodTest,
    testing::Values(FloodCase{"TextLines", View::Text, repeat("line\r\n", 600)},
                    FloodCase{"TextNoLineEnd", View::Text, std::string(4096, 'x')},
                    FloodCase{"TextLoneCrs", View::Text, repeat("ab\r", 300)},
                    FloodCase{"HexLines", View::Hex, repeat("line\r\n", 600)},
                    FloodCase{"HexNoLineEnd", View::Hex, std::string(4096, 'x')},
                    FloodCase{"ModbusShortFrames", View::Modbus, "\x11\x03\x04\x41\x43"},
                    FloodCase{"ModbusLongBlocks", View::Modbus, std::string(4096, '\x11')}),
    [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

TEST(ReceiveDisplayBounds, PendingHexLineShownOncePastItsLimit) {
    // 21845 bytes are 65535 characters of hex: still waiting; one more byte passes 64 Ki.
    const std::size_t held = ReceiveDisplay::kPendingLimit / 3;
    Receive r;
    r.view(View::Hex);
    r.feedAndShow(std::string(held - 1, 'A'));
    r.feedAndShow("A");
    EXPECT_EQ(r.shown(), "");
    r.feedAndShow("A");
    const std::string all = r.shown();
    std::string joined;
    // Joining the lines takes out the breaks of the long-line rule, so the bytes can be compared
    // as one run.
    for (const std::string& line : linesOf(all))
        joined += line;
    EXPECT_EQ(joined, repeat("41 ", held + 1));
    EXPECT_EQ(all.back(), ' ') << "the line has not ended";
    // The shown line goes on with the next bytes.
    r.feedAndShow("B\n");
    EXPECT_EQ(linesOf(r.shown()).back(), "");
    // The new bytes go on in the same paragraph. With 341 bytes to a paragraph, 21846 = 64 * 341 +
    // 22, so the last one has room and no break falls between 41 and 42.
    EXPECT_NE(r.shown().find("41 42 0A \n"), std::string::npos);
}

// ---- The long-line rule: a paragraph never longer than 1024, and never inside a byte or CR LF
// ----

TEST(ReceiveDisplayLongLines, TextParagraphContinuesAfter1024Characters) {
    Receive r;
    // A paragraph of exactly 1024 characters stays one paragraph; the break comes only with the
    // character that would be the 1025th.
    r.feedAndShow(std::string(kLineLength, 'x'));
    EXPECT_EQ(r.screen.blockCount(), 1u);
    r.feedAndShow("y");
    EXPECT_EQ(r.shown(), std::string(kLineLength, 'x') + "\ny");
}

// After a full paragraph the line end itself must be the only break. A forced break before the CR,
// or between CR and LF, would show an empty line. The pair is tried in one block and split over
// two.
TEST(ReceiveDisplayLongLines, TextNeverBreaksInsideCrLf) {
    for (const std::vector<std::string_view>& blocks :
         {std::vector<std::string_view>{"\r\nz"}, std::vector<std::string_view>{"\r", "\nz"}}) {
        Receive r;
        r.feedAndShow(std::string(kLineLength, 'x'));
        for (const std::string_view block : blocks)
            r.feedAndShow(block);
        EXPECT_EQ(r.shown(), std::string(kLineLength, 'x') + "\nz") << blocks.size();
    }
}

class HexLongLineTest : public testing::TestWithParam<View> {};

// The rule once cut a byte's digits apart ("…4" / "6 47…"): hex paragraphs hold whole bytes.
TEST_P(HexLongLineTest, ParagraphsHoldWholeBytes) {
    // 5000 bytes from 0x20 to 0x79 and one LF. In hex view they wait for that LF, or until the
    // pending limit is passed; in Modbus view each block of 1000 starts its own line and is still
    // long enough to be broken.
    std::string data;
    for (std::size_t i = 0; i < 5000; ++i)
        data += static_cast<char>(0x20 + (i * 7) % 90); // no line ends, no zero
    data += '\n';
    Receive r;
    r.view(GetParam());
    for (std::size_t at = 0; at < data.size(); at += 1000)
        r.feedAndShow(std::string_view(data).substr(at, 1000));
    const std::vector<std::string> lines = linesOf(r.shown());
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), kLineLength);
        // Holds for the empty last line too, since 0 is a multiple of 3.
        EXPECT_EQ(line.size() % 3, 0u) << line;
        for (std::size_t i = 0; i + 2 < line.size(); i += 3)
            EXPECT_EQ(line[i + 2], ' ') << line;
        joined += line;
    }
    EXPECT_EQ(joined, hexOf(data));
    // 341 whole bytes take 1023 characters. A 342nd would need 1026, so the paragraph stops one
    // short of the limit instead of splitting a byte.
    EXPECT_EQ(lines[0].size(), 1023u);
}

INSTANTIATE_TEST_SUITE_P(Views, HexLongLineTest, testing::Values(View::Hex, View::Modbus),
                         [](const testing::TestParamInfo<View>& info) {
                             return info.param == View::Hex ? std::string("Hex")
                                                            : std::string("Modbus");
                         });

// The same rule when the hex comes from held text: 400 bytes break into 341 and 59, the CR closes
// the second line, and its LF opens the third.
TEST(ReceiveDisplayLongLines, HexRenderingOfHeldTextHoldsWholeBytes) {
    Receive r;
    r.feedAndShow(std::string(400, 'G') + "\r\n" + std::string(10, 'H'));
    r.model.setHex(true);
    r.frame();
    const std::vector<std::string> lines = linesOf(r.shown());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], repeat("47 ", 341));
    EXPECT_EQ(lines[1], repeat("47 ", 59) + "0D ");
    EXPECT_EQ(lines[2], "0A " + repeat("48 ", 10));
}

// ---- The command log ----

class Log {
public:
    void frame() { screen.apply(model.take()); }
    std::string shown() const { return screen.shown(); }
    // Goes through a byte copy that lives until the call returns; frames may hold zero bytes, so
    // the size is passed along.
    void logFrame(std::string_view frame) {
        const Bytes b = bytesOf(frame);
        model.logFrame(b.data(), b.size());
    }
    CommandLog model;
    Screen screen;
};

struct LogCase {
    const char* name;
    bool hexFirst;
    std::string shown;
    std::string afterToggle;
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLogTest : public testing::TestWithParam<LogCase> {};

// Frames show as hex whichever way the box stands, while commands follow it. Only commands are
// held, so the toggle rebuilds the log from them and the frame line disappears.
TEST_P(CommandLogTest, CommandsAndFramesThenRenderedFromHeldCommands) {
    const LogCase& c = GetParam();
    Log log;
    // With an empty log the box changes only the state the next command follows.
    log.model.setHex(c.hexFirst);
    log.frame();
    EXPECT_EQ(log.shown(), "");
    log.model.echo(u"VSET1:12.00\n");
    log.model.echo(u"OUT1\n");
    log.logFrame("\x01\x05\x00\x01\xFF\x00\xDD\xFA"sv);
    log.frame();
    EXPECT_EQ(log.shown(), c.shown);
    log.model.setHex(!c.hexFirst);
    log.frame();
    EXPECT_EQ(log.shown(), c.afterToggle);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLogTest,
    testing::Values(
        LogCase{"TextThenHex", false, "VSET1:12.00\nOUT1\n01 05 00 01 FF 00 DD FA \n",
                "56 53 45 54 31 3A 31 32 2E 30 30 0A \n4F 55 54 31 0A \n"},
        LogCase{"HexThenText", true,
                "56 53 45 54 31 3A 31 32 2E 30 30 0A \n4F 55 54 31 0A \n01 05 00 01 FF 00 DD FA \n",
                "VSET1:12.00\nOUT1\n"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// The run of line ends carries over from one command to the next: the LF that opens the second
// command joins the break after B and adds no empty line. D has no line end and still gets a
// break.
TEST(CommandLog, EveryRunOfLineEndsIsOneBreak) {
    Log log;
    log.model.echo(u"A\r\nB\n");
    log.model.echo(u"\nC\r\n\r\n");
    log.model.echo(u"D");
    log.frame();
    EXPECT_EQ(log.shown(), "A\nB\nC\nD\n");
}

TEST(CommandLog, SeparatorSplitsHeldRecords) {
    // Commands are held with '<' after each; a '<' inside a command splits it when re-rendered.
    Log log;
    // Held as "A<B\n<", which reads back as two records, "A" and "B\n". The second alone has the
    // 0A in hex.
    log.model.echo(u"A<B\n");
    log.model.echo(u"\u20AC\u03A9\n"); // the code page has no omega: held as '?'
    log.frame();
    // The live line shows the characters as given. The code page conversion touches only the held
    // copy, so the '?' first appears as 3F after the toggle and stays when text is switched back
    // on.
    EXPECT_EQ(log.shown(), "A<B\n\u20AC\u03A9\n");
    log.model.setHex(true);
    log.frame();
    EXPECT_EQ(log.shown(), "41 \n42 0A \n80 3F 0A \n");
    log.model.setHex(false);
    log.frame();
    EXPECT_EQ(log.shown(), "A\nB\n\u20AC?\n");
}

TEST(CommandLog, FramesAreNotHeldAndAnEmptyLogKeepsThemOnToggle) {
    Log log;
    log.logFrame("\x01\x03"sv);
    // With no command held there is nothing to render from, so the toggle leaves the screen alone
    // and the frame stays.
    log.model.setHex(true);
    const DisplayUpdate update = log.model.take();
    EXPECT_FALSE(update.clear);
    log.screen.apply(update);
    EXPECT_EQ(log.shown(), "01 03 \n");
    log.model.echo(u"OUT1\n");
    // Now a command is held, so the toggle rebuilds the log from it, and the frame shown before is
    // lost.
    log.model.setHex(false);
    log.frame();
    EXPECT_EQ(log.shown(), "OUT1\n");
    log.model.clear();
    log.frame();
    EXPECT_EQ(log.shown(), "");
}

TEST(CommandLogBounds, LineLimitShowsButNoLongerHoldsTheCommand) {
    Log log;
    // 1499 commands make 1500 paragraphs, and the frame after them makes 1501 without emptying
    // anything, since it finds the log exactly at the limit.
    for (std::size_t i = 0; i < kLineLimit - 1; ++i)
        log.model.echo(u"OUT1\n");
    log.logFrame("\x01"sv);
    log.frame();
    EXPECT_EQ(log.screen.blockCount(), kLineLimit + 1);
    EXPECT_EQ(log.screen.clears, 0);
    // Finds the log over its limit, so the screen and the held commands are emptied. The command
    // is shown on the fresh log but not held, which the toggle below proves by leaving it as text.
    log.model.echo(u"OUT0\n");
    log.frame();
    EXPECT_EQ(log.shown(), "OUT0\n");
    // Nothing is held: the toggle changes only the state.
    log.model.setHex(true);
    log.frame();
    EXPECT_EQ(log.shown(), "OUT0\n");
}

TEST(CommandLogBounds, FrameFindingTheLogOverEmptiesItAndTheHeldCommands) {
    Log log;
    log.model.echo(u"OUT1\n");
    // One command and 1498 frames make 1499 breaks, so the log is exactly at 1500 paragraphs. The
    // 02 frame is still added, and the 03 frame is the one that finds it over.
    for (std::size_t i = 0; i < kLineLimit - 2; ++i)
        log.logFrame("\x01"sv);
    log.frame();
    EXPECT_EQ(log.screen.blockCount(), kLineLimit);
    log.logFrame("\x02"sv);
    log.frame();
    EXPECT_EQ(log.screen.clears, 0) << "1500 paragraphs are not over";
    log.logFrame("\x03"sv);
    log.frame();
    EXPECT_EQ(log.shown(), "03 \n");
    log.model.setHex(true);
    log.frame();
    EXPECT_EQ(log.shown(), "03 \n") << "the held command went with the log";
}

TEST(CommandLogBounds, HeldCommandsLimitAtItsEdge) {
    // The held text is the command and its separator.
    for (const std::size_t length : {kCharLimit - 1, kCharLimit}) {
        Log log;
        log.model.echo(std::u16string(length, u'x'));
        log.frame();
        const std::string shown = log.shown();
        // One break for each paragraph of 1024 or part of it. 2049 characters would give three;
        // 2048 give two, as the command's own break closes the last full paragraph.
        EXPECT_EQ(shown.size(), length + (length + kLineLength - 1) / kLineLength);
        log.model.setHex(true);
        log.frame();
        // A held command turns into hex, x being 78. One that was not held leaves nothing to
        // render, so the screen must stay exactly as it was.
        if (length < kCharLimit)
            EXPECT_EQ(log.shown().substr(0, 6), "78 78 ") << "held";
        else
            EXPECT_EQ(log.shown(), shown) << "shown, not held";
    }
}

TEST(CommandLog, LongHexCommandBreaksBetweenBytes) {
    Log log;
    log.model.setHex(true);
    // The command has no line end: the log closes it with a break but adds no 0D or 0A byte, so
    // the second line is just the remaining 59 bytes.
    log.model.echo(std::u16string(400, u'z'));
    log.frame();
    const std::vector<std::string> lines = linesOf(log.shown());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], repeat("7A ", 341));
    EXPECT_EQ(lines[1], repeat("7A ", 59));
    EXPECT_EQ(lines[2], "");
}

// ---- The send box ----

struct ToggleCase {
    const char* name;
    // Picks the direction, and with it which of the two conversion functions runs.
    bool toHex;
    std::u16string before;
    std::u16string after;
};

void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << c.name;
}

class SendHexToggleTest : public testing::TestWithParam<ToggleCase> {};

TEST_P(SendHexToggleTest, ConvertsTheBoxText) {
    const ToggleCase& c = GetParam();
    const std::u16string after = c.toHex ? sendTextToHex(c.before) : sendHexToText(c.before);
    // Compared as UTF-8 so that a failure prints readable text instead of char16_t numbers.
    EXPECT_EQ(utf8(after), utf8(c.after));
}

// A break in the box stands for CR LF, while U+240D and U+240A stand for a lone CR and a lone LF.
// So 0d 0d 0a 0a becomes U+240D, one break, U+240A: the middle two pair up. A single digit left at
// the end is the high half of a byte, so "abc" gives AB C0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendHexToggleTest,
    testing::Values(ToggleCase{"TextToHex", true, u"AB", u"41 42 "},
                    ToggleCase{"EnterToHex", true, u"A\nB", u"41 0D 0A 42 "},
                    ToggleCase{"RawParagraphBreakToHex", true, u"A\u2029B", u"41 0D 0A 42 "},
                    ToggleCase{"LonePicturesToHex", true, u"\u240D\u240A", u"0D 0A "},
                    ToggleCase{"CodePageToHex", true, u"\u20AC\u00E9\u03A9", u"80 E9 3F "},
                    ToggleCase{"EmptyToHex", true, u"", u""},
                    ToggleCase{"HexWithLoneLfToText", false, u"01 06 0a", u"\x01\x06\u240A"},
                    ToggleCase{"HexLoneCrToText", false, u"41 0d 42", u"A\u240DB"},
                    ToggleCase{"HexCrLfToText", false, u"41 0d 0a 42", u"A\nB"},
                    ToggleCase{"HexLfCrToText", false, u"0a 0d", u"\u240A\u240D"},
                    ToggleCase{"HexCrCrLfLfToText", false, u"0d 0d 0a 0a", u"\u240D\n\u240A"},
                    ToggleCase{"OddDigitsToText", false, u"abc", u"\u00AB\u00C0"},
                    ToggleCase{"OnlySpacesToText", false, u"   ", u""},
                    ToggleCase{"ZeroByteEndsTheText", false, u"41 00 42", u"A"},
                    ToggleCase{"PastedBreaksToText", false, u"41\u202942\n43", u"ABC"}),
    [](const testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

class SendRoundTripTest : public testing::TestWithParam<std::u16string> {};

// Turning "Send Hex" off and on again never changes what Send puts on the line: a lone CR or LF
// once came back as CR LF ("01 06 0a" sent 01 06 0D 0A after the toggles).
TEST_P(SendRoundTripTest, HexOffAndOnKeepsTheBytes) {
    const std::u16string hex = GetParam();
    // Parsed straight from the digits, without the send box's conversions, so it serves as the
    // reference for each later step.
    const Bytes bytes = parseHexText(hex);
    const std::u16string text = sendHexToText(hex);
    const SendRequest asText = sendRequest(text, false);
    EXPECT_EQ(asText.action, SendRequest::Action::Write);
    EXPECT_EQ(asText.bytes, bytes);
    const std::u16string hexAgain = sendTextToHex(text);
    // Compared with the bytes rendered afresh, not with the input, because the spelling changes:
    // "0a" comes back as "0A ".
    EXPECT_EQ(utf8(hexAgain), utf8(hexOfBytes(bytes)));
    const SendRequest asHex = sendRequest(hexAgain, true);
    EXPECT_EQ(asHex.action, SendRequest::Action::Write);
    EXPECT_EQ(asHex.bytes, bytes);
    EXPECT_EQ(sendHexToText(hexAgain), text);
}

// Zero is left out because it ends the text and could not survive the trip. In rising order 0A and
// 0D are never neighbours, so both go through as lone characters.
std::u16string everyNonZeroByte() {
    Bytes all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    return hexOfBytes(all);
}

INSTANTIATE_TEST_SUITE_P(Hex, SendRoundTripTest,
                         testing::Values(u"01 06 0a", u"41 0a 42", u"41 0d 42", u"41 0d 0a 42",
                                         u"0a 0d", u"0d 0d 0a 0a", u"0d", u"0a 0a",
                                         everyNonZeroByte()));

class SendTextRoundTripTest : public testing::TestWithParam<std::u16string> {};

// The opposite trip, starting from text. It holds only for characters the code page has, since
// others become '?', so the samples keep to those. U+240D, a break and U+240A must stay three
// separate characters although their bytes are 0D 0D 0A 0A.
TEST_P(SendTextRoundTripTest, HexOnAndOffKeepsTheTextAndTheBytes) {
    const std::u16string text = GetParam();
    const Bytes bytes = sendRequest(text, false).bytes;
    const std::u16string back = sendHexToText(sendTextToHex(text));
    EXPECT_EQ(utf8(back), utf8(text));
    EXPECT_EQ(sendRequest(back, false).bytes, bytes);
}

INSTANTIATE_TEST_SUITE_P(Text, SendTextRoundTripTest,
                         testing::Values(u"VSET1:12.00", u"A\nB\n", u"\u240AA\u240D",
                                         u"\u240D\n\u240A", u"\t\u20AC\u00FF\u0081"));

struct SendCase {
    const char* name;
    bool hex;
    std::u16string text;
    SendRequest::Action action;
    std::string_view bytes;
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendRequestTest : public testing::TestWithParam<SendCase> {};

TEST_P(SendRequestTest, BytesOnTheWire) {
    const SendCase& c = GetParam();
    const SendRequest request = sendRequest(c.text, c.hex);
    EXPECT_EQ(request.action, c.action);
    // Checked for Nothing and Beep as well: a refused request carries no bytes, not even the valid
    // ones before the bad character, as in "01 0g".
    EXPECT_EQ(request.bytes, bytesOf(c.bytes));
}

using Action = SendRequest::Action;

// Empty text is still a Write, with no bytes, while hex without digits does nothing. Hex digits
// pair up across spaces, so "1 2 3" gives 12 30, and breaks are skipped like spaces. In text, CR
// LF, a lone CR, U+2028 and U+2029 each count as one Enter and go out as CR LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendRequestTest,
    testing::Values(
        SendCase{"Text", false, u"VSET1:12.00", Action::Write, "VSET1:12.00"},
        SendCase{"TextEnterIsCrLf", false, u"A\nB", Action::Write, "A\r\nB"},
        SendCase{"TextRawParagraphBreaks", false, u"A\u2029B\u2028C", Action::Write, "A\r\nB\r\nC"},
        SendCase{"TextCrLfIsOneEnter", false, u"A\r\nB\rC", Action::Write, "A\r\nB\r\nC"},
        SendCase{"TextLonePictures", false, u"\x01\x06\u240A\u240D", Action::Write, "\x01\x06\n\r"},
        SendCase{"TextCodePage", false, u"\u20AC\u00E9\u03A9", Action::Write, "\x80\xE9?"},
        SendCase{"TextEmptyStillGoesToTheRawSend", false, u"", Action::Write, ""},
        SendCase{"Hex123", true, u"1 2 3", Action::Write, "\x12\x30"},
        SendCase{"Hex01060a", true, u"01 06 0a", Action::Write, "\x01\x06\x0A"},
        SendCase{"HexPastedBreaks", true, u"01\n02\u202903", Action::Write, "\x01\x02\x03"},
        SendCase{"HexOnlySpacesDoesNothing", true, u"   ", Action::Nothing, ""},
        SendCase{"HexEmptyDoesNothing", true, u"", Action::Nothing, ""},
        SendCase{"HexNonHexCharacterBeeps", true, u"01 0g", Action::Beep, ""},
        SendCase{"HexCommaBeeps", true, u"01,02", Action::Beep, ""},
        SendCase{"HexPictureBeeps", true, u"01\u240A", Action::Beep, ""}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

} // namespace
