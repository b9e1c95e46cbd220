#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the terminal page's displays show, kept without Qt so that received blocks can be rendered
// at line speed and the widget touched once per frame. ReceiveDisplay and CommandLog build on
// DisplayText; the send box's conversions are in send_text.h.

// What a display widget has to do to catch up: empty itself when `clear`, then add `append` at the
// end in one operation. Line breaks are '\n'; a '\r' never appears. Updates merge: everything
// between two frames is one update, and a clear drops what was waiting before it.
struct DisplayUpdate {
    bool clear = false;
    std::u16string append;
};

// The text of one display as its edit will hold it: the line-end rules, the long-line rule, the
// paragraph and character counts the edit would report, and the update not yet taken.
class DisplayText {
public:
    // A display or the command log is emptied when it passes either bound.
    static constexpr std::size_t kLineLimit = 1500;
    static constexpr std::size_t kCharLimit = std::size_t{1} << 20;
    // Characters of one display paragraph; a longer line goes on in the next one. A paragraph is
    // laid out anew whenever it grows, so a line that never ends would make every append cost
    // more than the last; the edit's word wrap makes the continuation look the same.
    static constexpr std::size_t kDisplayLineLength = 1024;

    enum class LineEnds {
        // The receive display: a CR, an LF, or CR LF (even split between appends) is one break,
        // so empty lines the device sends are shown.
        JoinCrLf,
        // The command log: every run of line ends is one break, one record per line.
        CollapseRuns,
    };

    explicit DisplayText(LineEnds lineEnds) : m_lineEnds(lineEnds) {}

    // Whether the edit holds more than kLineLimit paragraphs or more than kCharLimit characters
    // (QPlainTextEdit::blockCount() and document()->characterCount(): both count the final
    // paragraph, so an empty edit has 1 and 1).
    bool overBounds() const { return lineCount() > kLineLimit || characterCount() > kCharLimit; }
    std::size_t lineCount() const { return m_breaks + 1; }
    std::size_t characterCount() const { return m_chars + 1; }

    // Empties the display; what was waiting to be appended is dropped.
    void clear();
    // Room for this many more characters in the pending update, so a block appends without
    // growing the buffer piecemeal.
    void reserve(std::size_t extra);

    // Text: CR and LF are line ends under the display's rule; any other character is shown and
    // counts towards the paragraph's length.
    void appendText(std::u16string_view text);
    // The same for bytes in the code page (one character per byte, zero bytes included).
    void appendTextBytes(const std::uint8_t* data, std::size_t count);
    // "%02X " for every byte; a long paragraph is continued only between two bytes.
    void appendHex(const std::uint8_t* data, std::size_t count);
    // The end of a line the program adds (CR LF): one break unless the display's rule joins it to
    // the line end before it.
    void endLine();
    // Makes the next append go on as if a CR had been the last character shown, so that an LF
    // coming next completes that CR LF rather than breaking again.
    void continueAfterCr() { m_last = u'\r'; }

    // The update for the widget; the next one starts empty.
    DisplayUpdate take();

private:
    template <class Char, class Convert>
    void appendChars(const Char* data, std::size_t count, Convert convert);

    LineEnds m_lineEnds;
    DisplayUpdate m_update;
    std::size_t m_breaks = 0;     // line breaks shown: blockCount() - 1
    std::size_t m_chars = 0;      // characters shown, breaks included: characterCount() - 1
    std::size_t m_lineLength = 0; // characters of the last paragraph
    char16_t m_last = 0;          // the last character appended, for the line-end rules
};
