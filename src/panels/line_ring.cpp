/*
 * Stores display text as lines in a growing ring and offers positions, selections and searches
 * over it. Lines carry serial numbers that keep counting up, and a serial masked by the
 * power-of-two slot count gives its slot. Updates enter through apply, which extends the open last
 * line and opens another at each line break; there is at least one line at all times. LineSearch
 * walks the same positions, treating hex lines as one run of bytes and text lines as separated by
 * '\n'. Whatever holds a position across a clear must pass it through clamp, which the text and
 * offset functions do themselves.
 */
#include "panels/line_ring.h"

#include <algorithm>
#include <bit>

namespace {

// Beyond this many slots a clear gives the room back: a burst of empty lines must not keep the
// ring large for the rest of the session.
constexpr std::size_t kKeptCapacity = 4096;

// Folds only the ASCII capitals; other characters, accented letters included, must match exactly.
char16_t lowered(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Where the character after `p` is, walking the ring's text; in hex the line breaks are not
// characters (bytes run on across them). Returns false at the end of the text.
bool stepForward(const LineRing& ring, LineRing::Pos& p, LineSearch::Mode mode) {
    // In text mode the column equal to the length is a stop of its own, where the line break is
    // read. In hex mode it is skipped at once, along with empty lines.
    const std::size_t length = ring.line(p.line).size();
    if (p.column < length) {
        ++p.column;
        if (p.column < length || mode == LineSearch::Mode::Text)
            return true;
    }
    // At the line's end: the next line's first character (in text the break comes first,
    // and the caller reads it as a '\n' at column == length).
    while (p.line < ring.lastLine()) {
        ++p.line;
        p.column = 0;
        if (mode == LineSearch::Mode::Text || !ring.line(p.line).empty())
            return true;
    }
    return false;
}

// The character at `p`: '\n' at a line's end in text.
char16_t charAt(const LineRing& ring, LineRing::Pos p) {
    const std::u16string_view line = ring.line(p.line);
    return p.column < line.size() ? line[p.column] : u'\n';
}

// The end of a match that starts at `p`, if one does.
std::optional<LineRing::Pos> matchAt(const LineRing& ring, LineRing::Pos p,
                                     std::u16string_view needle, LineSearch::Mode mode) {
    // A match cannot begin on a line break or on an empty line, though in text mode it may run
    // across one.
    if (p.column >= ring.line(p.line).size())
        return std::nullopt;
    if (mode == LineSearch::Mode::Hex && p.column % 3 != 0)
        return std::nullopt; // hex lines start on a byte, three characters each
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (lowered(charAt(ring, p)) != lowered(needle[i]))
            return std::nullopt;
        if (!stepForward(ring, p, mode)) {
            // Running out of text is a match only if the needle's last character has just been
            // compared; the match then ends where the text ends.
            if (i + 1 == needle.size())
                return ring.end();
            return std::nullopt;
        }
    }
    return p;
}

} // namespace

LineRing::LineRing(std::size_t capacity) {
    // Rounded up to a power of two so that masking can stand in for a modulo: 5 becomes 8 slots
    // with mask 7.
    m_slots.resize(std::bit_ceil(std::max<std::size_t>(capacity, 2)));
    m_mask = m_slots.size() - 1;
    openLine();
}

void LineRing::openLine() {
    if (m_count == m_slots.size())
        grow();
    // After a clear the slot may still hold an earlier line, so its text, stamp and row count are
    // all reset here.
    Slot& s = slot(m_first + m_count);
    s.text.clear();
    s.stamp = m_stamp;
    s.rows = 0;
    ++m_count;
}

void LineRing::grow() {
    std::vector<Slot> bigger(m_slots.size() * 2);
    const std::uint64_t mask = bigger.size() - 1;
    // Each line moves to the place its serial has under the wider mask, which is not a plain copy:
    // serial 5 sits in slot 1 of 4 but in slot 5 of 8. m_mask changes only after the loop, because
    // the old slots are still being read.
    for (std::uint64_t line = m_first; line < m_first + m_count; ++line)
        bigger[line & mask] = std::move(slot(line));
    m_slots = std::move(bigger);
    m_mask = mask;
}

void LineRing::clear() {
    // The serials go on, so positions on the dropped lines stay recognisable as gone.
    m_first += m_count;
    m_count = 0;
    m_chars = 0;
    // kKeptCapacity has to be a power of two for the mask below to work. No line needs moving, as
    // the count is already 0.
    if (m_slots.size() > kKeptCapacity) {
        m_slots = std::vector<Slot>(kKeptCapacity);
        m_mask = kKeptCapacity - 1;
    }
    openLine();
}

void LineRing::apply(const DisplayUpdate& update) {
    if (update.clear)
        clear();
    const std::u16string& text = update.append;
    std::size_t from = 0;
    // The bound is inclusive so that a text ending in a break gets one last, empty pass. "ab\ncd"
    // adds "ab" to the open line, opens a new one and adds "cd", which the next update may
    // continue.
    while (from <= text.size()) {
        const std::size_t brk = text.find(u'\n', from);
        const std::size_t stop = brk == std::u16string::npos ? text.size() : brk;
        if (stop > from) {
            // A line opened by the previous break may have waited empty for a while, so it is
            // stamped anew when its first text arrives. The row count belonged to the shorter text
            // and is reset.
            Slot& open = slot(lastLine());
            if (open.text.empty())
                open.stamp = m_stamp;
            open.text.append(text, from, stop - from);
            open.rows = 0;
            m_chars += stop - from;
        }
        if (brk == std::u16string::npos)
            break;
        openLine();
        from = brk + 1;
    }
}

// Callable on a const ring because the row counts are only a cache; text, stamps and serials stay
// as they are.
void LineRing::forgetRows() const {
    for (std::uint64_t line = m_first; line <= lastLine(); ++line)
        slot(line).rows = 0;
}

// Positions on dropped lines move to the beginning, those past the last line to the end, and a
// column past its line's end is cut to the line's length.
LineRing::Pos LineRing::clamp(Pos p) const {
    if (p.line < m_first)
        return begin();
    if (p.line > lastLine())
        return end();
    p.column = std::min(p.column, line(p.line).size());
    return p;
}

std::u16string LineRing::textBetween(Pos a, Pos b) const {
    a = clamp(a);
    b = clamp(b);
    if (b < a)
        std::swap(a, b);
    std::u16string out;
    if (a.line == b.line)
        return std::u16string(line(a.line).substr(a.column, b.column - a.column));
    // The rest of the first line, its break and the part of the last line; the loop adds each line
    // between with its break, so the string is allocated once.
    std::size_t size = line(a.line).size() - a.column + 1 + b.column;
    for (std::uint64_t l = a.line + 1; l < b.line; ++l)
        size += line(l).size() + 1;
    out.reserve(size);
    out.append(line(a.line).substr(a.column));
    for (std::uint64_t l = a.line + 1; l < b.line; ++l) {
        out.push_back(u'\n');
        out.append(line(l));
    }
    out.push_back(u'\n');
    out.append(line(b.line).substr(0, b.column));
    return out;
}

std::size_t LineRing::offsetOf(Pos p) const {
    p = clamp(p);
    std::size_t offset = p.column;
    for (std::uint64_t l = m_first; l < p.line; ++l)
        offset += line(l).size() + 1;
    return offset;
}

// The reverse of offsetOf, each break counting as one character. In "ab\ncd" offset 4 passes the
// first line (4 - 3 = 1) and lands on column 1 of the second, while offset 2 is the first line's
// end. Offsets past the text give its end.
LineRing::Pos LineRing::posAt(std::size_t offset) const {
    for (std::uint64_t l = m_first; l < lastLine(); ++l) {
        const std::size_t length = line(l).size();
        if (offset <= length)
            return {l, offset};
        offset -= length + 1;
    }
    return clamp({lastLine(), offset});
}

bool LineSelection::covers(std::uint64_t line, std::size_t column) const {
    const LineRing::Pos p{line, column};
    // The stop position is not covered, so an empty selection covers nothing.
    return start() <= p && p < stop();
}

std::u16string LineSearch::needleOf(std::u16string_view typed, Mode mode) {
    if (mode == Mode::Text)
        return std::u16string(typed);
    std::u16string needle;
    // Holds the first digit of a byte until the second arrives; -1 means no byte is open. Typed
    // "4a4B" becomes "4A 4B ", the three characters per byte that hex lines use, while "4 A" and
    // "4A4" give an empty needle, which finds nothing.
    int high = -1;
    for (const char16_t c : typed) {
        if (c == u' ') {
            if (high >= 0)
                return {}; // half a byte
            continue;
        }
        const int v = hexValue(c);
        if (v < 0)
            return {};
        if (high < 0) {
            high = v;
            continue;
        }
        needle.push_back(kHexDigits[high]);
        needle.push_back(kHexDigits[v]);
        needle.push_back(u' ');
        high = -1;
    }
    return high >= 0 ? std::u16string() : needle;
}

std::optional<LineSearch::Match> LineSearch::find(const LineRing& ring, std::u16string_view needle,
                                                  Mode mode, LineRing::Pos from, bool forward) {
    if (needle.empty())
        return std::nullopt;
    from = ring.clamp(from);
    // Every start position once, beginning next to `from` and wrapping around the text.
    const auto search = [&](LineRing::Pos lo, LineRing::Pos hi) -> std::optional<Match> {
        std::optional<Match> found;
        // Tries start positions from lo up to but not including hi; the match itself may run past
        // hi. Going backward, the scan cannot stop early, as the last hit is the one wanted.
        for (std::uint64_t l = lo.line; l <= hi.line; ++l) {
            const std::size_t length = ring.line(l).size();
            const std::size_t first = l == lo.line ? lo.column : 0;
            const std::size_t last = l == hi.line ? std::min(hi.column, length) : length;
            for (std::size_t c = first; c < last; ++c) {
                if (const auto stop = matchAt(ring, {l, c}, needle, mode)) {
                    found = Match{{l, c}, *stop};
                    if (forward)
                        return found;
                }
            }
        }
        return found;
    };
    // Forward, a match starting exactly at from is the first candidate. Backward, it is reached
    // only after the wrap, so a repeated backward search from a match's start moves on to the one
    // before.
    if (forward) {
        if (auto m = search(from, ring.end()))
            return m;
        return search(ring.begin(), from);
    }
    if (auto m = search(ring.begin(), from))
        return m;
    return search(from, ring.end());
}

std::vector<std::pair<std::size_t, std::size_t>> LineSearch::matchesIn(const LineRing& ring,
                                                                       std::uint64_t line,
                                                                       std::u16string_view needle,
                                                                       Mode mode) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (needle.empty() || !ring.holds(line))
        return out;
    const std::size_t length = ring.line(line).size();
    // In hex a match may begin on an earlier line and run into this one.
    LineRing::Pos p{line, 0};
    if (mode == Mode::Hex) {
        // A match that reaches this line can start at most needle length minus 1 characters
        // earlier. For "41 42 " that is 5, so with a previous line "30 41 " the scan starts at its
        // column 1, finds the match at column 3 and reports columns 0 to 3 of this line.
        std::size_t back = needle.size() - 1;
        while (back > 0 && p.line > ring.firstLine()) {
            const std::size_t previous = ring.line(p.line - 1).size();
            if (back <= previous) {
                p = {p.line - 1, previous - back};
                back = 0;
            } else {
                back -= previous;
                p = {p.line - 1, 0};
            }
        }
    }
    for (;;) {
        // Start positions are tried one by one, so overlapping matches are all reported: "aa" in
        // "aaa" gives (0,2) and (1,3).
        if (p.line > line || (p.line == line && p.column >= length))
            break;
        if (const auto stop = matchAt(ring, p, needle, mode)) {
            // The match is cut to this line. One that started earlier begins at column 0, and one
            // that runs on ends at the line's length; one that stops exactly at column 0 leaves
            // nothing and is dropped by the b > a test.
            const std::size_t a = p.line == line ? p.column : 0;
            const std::size_t b = stop->line == line ? stop->column : length;
            if (stop->line >= line && b > a)
                out.emplace_back(a, b);
        }
        const std::size_t here = ring.line(p.line).size();
        if (p.column + 1 < here) {
            ++p.column;
        } else {
            ++p.line;
            p.column = 0;
        }
    }
    return out;
}

std::u16string stampText(std::int64_t msOfDay) {
    const auto two = [](std::u16string& out, std::int64_t v) {
        out.push_back(static_cast<char16_t>(u'0' + v / 10));
        out.push_back(static_cast<char16_t>(u'0' + v % 10));
    };
    // A negative time gives a placeholder of the same 13 characters as a real stamp, so the text
    // after it stays aligned.
    if (msOfDay < 0)
        return u"--:--:--.--- ";
    std::u16string out;
    // For 3661007 the steps give 1 hour, 61 % 60 = 1 minute, 3661 % 60 = 1 second and 7
    // milliseconds: "01:01:01.007 ". Hours wrap at 24, which keeps them to two digits.
    two(out, msOfDay / 3600000 % 24);
    out.push_back(u':');
    two(out, msOfDay / 60000 % 60);
    out.push_back(u':');
    two(out, msOfDay / 1000 % 60);
    out.push_back(u'.');
    const std::int64_t ms = msOfDay % 1000;
    out.push_back(static_cast<char16_t>(u'0' + ms / 100));
    two(out, ms % 100);
    out.push_back(u' ');
    return out;
}
