#pragma once

#include "panels/terminal_text.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a line view holds: the display's lines in a ring of slots that are reused as lines come
// and go, so a stream of short lines allocates nothing once the ring has warmed up. Every line
// has a serial number that grows for as long as the ring lives (a clear moves past the lines it
// drops), so a position taken while data arrives stays on its character however far the ring
// has turned, and a position on a dropped line is recognised as such.
//
// The ring always holds at least one line, the open one that the next characters go to: an empty
// display is one empty line, "a\n" is "a" and "", as an edit counts its paragraphs.
class LineRing {
public:
    // A character position: the line's serial and a column in it (columns past the line's end
    // mean its end).
    struct Pos {
        std::uint64_t line = 0;
        std::size_t column = 0;
        auto operator<=>(const Pos&) const = default;
    };

    // A ring with room for `capacity` lines before it grows (rounded up to a power of two).
    explicit LineRing(std::size_t capacity = 1024);

    // Brings the ring up to date with one update of the display's text ('\n' between lines).
    // Lines begun by it carry `stampMs`, the time of the update's first byte, unless `stamps`
    // names one per break (the time of the byte after each break).
    void apply(const DisplayUpdate& update);
    void clear();

    std::size_t lineCount() const { return m_count; }
    // Characters, breaks included, plus one: an edit's character count for the same text.
    std::size_t characterCount() const { return m_chars + m_count; }
    std::uint64_t firstLine() const { return m_first; }
    std::uint64_t lastLine() const { return m_first + m_count - 1; }
    bool holds(std::uint64_t line) const { return line >= m_first && line <= lastLine(); }

    // The text of a line the ring holds.
    std::u16string_view line(std::uint64_t line) const { return slot(line).text; }
    // When the line's first character came (ms, the clock the page stamps with); -1 if unknown.
    std::int64_t stampOf(std::uint64_t line) const { return slot(line).stamp; }
    // The time the next line begun will carry: the page sets it as each block arrives.
    void setStamp(std::int64_t ms) { m_stamp = ms; }

    // A layout's cache per line, for the view to keep the number of screen rows a line takes
    // (0: not known yet); reset whenever the line changes.
    std::uint32_t rowsOf(std::uint64_t line) const { return slot(line).rows; }
    void setRowsOf(std::uint64_t line, std::uint32_t rows) const { slot(line).rows = rows; }
    void forgetRows() const;

    Pos begin() const { return {m_first, 0}; }
    Pos end() const { return {lastLine(), line(lastLine()).size()}; }
    // The same position moved onto the text the ring holds.
    Pos clamp(Pos p) const;

    // The text from a to b (either order), lines joined with '\n'.
    std::u16string textBetween(Pos a, Pos b) const;
    std::u16string text() const { return textBetween(begin(), end()); }

    // Offsets into text(), as a screen reader counts.
    std::size_t offsetOf(Pos p) const;
    Pos posAt(std::size_t offset) const;

    // The slots' total room, for tests of reuse.
    std::size_t capacity() const { return m_slots.size(); }

private:
    struct Slot {
        std::u16string text;
        std::int64_t stamp = -1;
        mutable std::uint32_t rows = 0;
    };

    Slot& slot(std::uint64_t line) { return m_slots[line & m_mask]; }
    const Slot& slot(std::uint64_t line) const { return m_slots[line & m_mask]; }
    void openLine();
    void grow();

    std::vector<Slot> m_slots;
    std::uint64_t m_mask = 0;
    std::uint64_t m_first = 0;
    std::size_t m_count = 0;
    std::size_t m_chars = 0; // characters in the lines, breaks not counted
    std::int64_t m_stamp = -1;
};

// A selection: from the anchor (where the mouse went down) to the caret (where it is now).
struct LineSelection {
    LineRing::Pos anchor;
    LineRing::Pos caret;

    bool empty() const { return anchor == caret; }
    LineRing::Pos start() const { return std::min(anchor, caret); }
    LineRing::Pos stop() const { return std::max(anchor, caret); }
    // Whether column `column` of `line` lies in the selection.
    bool covers(std::uint64_t line, std::size_t column) const;
};

// Search in what the ring shows. Text is matched without regard to ASCII case; in hex views
// the needle is read as bytes ("0d0a", "0D 0A" and "0D0A" are the same two bytes) and found
// where those bytes are shown, also when a line ends between them.
class LineSearch {
public:
    enum class Mode { Text, Hex };

    // The needle as the ring's text spells it; empty when there is nothing to look for (in hex:
    // no whole byte, or a character that is no hex digit or space).
    static std::u16string needleOf(std::u16string_view typed, Mode mode);

    struct Match {
        LineRing::Pos start;
        LineRing::Pos stop;
    };

    // The first match that starts at or after `from` (forward) or the last one that starts
    // before it (backward), wrapping around the ring's ends; none when the needle is nowhere.
    static std::optional<Match> find(const LineRing& ring, std::u16string_view needle, Mode mode,
                                     LineRing::Pos from, bool forward);
    // The columns [start, stop) of `line` that are part of a match, in order.
    static std::vector<std::pair<std::size_t, std::size_t>>
    matchesIn(const LineRing& ring, std::uint64_t line, std::u16string_view needle, Mode mode);
};

// "hh:mm:ss.zzz " for a time of day in ms; what the view shows before a stamped line.
std::u16string stampText(std::int64_t msOfDay);
