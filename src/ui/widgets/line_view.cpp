/*
 * Shows text kept in a LineRing, wrapping lines into rows and painting just those in view. New
 * text goes through append and then refresh, which has relayout count the rows, settle the top row
 * and sync the scroll bar before a repaint. m_top counts wrapped rows from the first held line,
 * and m_follow keeps it at the end while text arrives. Selection and match are ring positions that
 * can outlive their lines, so they are clamped or checked before use. Row counts are cached per
 * line, so a change of width or font has to be followed by relayout.
 */
#include "ui/widgets/line_view.h"

#include "ui/widgets/dialog_keys.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The margin an edit leaves around its text, so the view reads as the edit it replaces.
constexpr qreal kMargin = 4;
// Measured, never drawn: its width is the room kept left of the text when timestamps are shown.
constexpr char16_t kStampTemplate[] = u"00:00:00.000 ";
constexpr char kWaitingText[] = "More received below: Ctrl+End or click here";

// Wraps the characters without copying them, so the result is valid only as long as the viewed
// text stays where it is. Painting uses it at once; text that is kept or handed out goes through
// copyOf.
QString viewOf(std::u16string_view text) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(text.data()),
                                static_cast<qsizetype>(text.size()));
}

QString copyOf(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The accessible face: an edit that cannot be typed into, whose text is the view's.
class LineViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LineViewAccessible(LineView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    // Assistive technology asks for the text interface by type, and the base class does not know
    // that this object offers one.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return view()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        const auto range = selectionOffsets();
        // There is at most one selection, at index 0. Another index, or an empty selection,
        // answers 0 to 0.
        if (index == 0 && range.first != range.second) {
            *startOffset = range.first;
            *endOffset = range.second;
        }
    }
    int selectionCount() const override {
        const auto range = selectionOffsets();
        return range.first != range.second ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    // Collapses the selection onto the offset that cursorPosition reports, so the cursor stays
    // where it was.
    void removeSelection(int) override { setSelection(0, cursorPosition(), cursorPosition()); }
    void setSelection(int, int startOffset, int endOffset) override {
        view()->selectOffsets(startOffset, endOffset);
    }
    int cursorPosition() const override { return selectionOffsets().second; }
    void setCursorPosition(int position) override { view()->selectOffsets(position, position); }
    QString text(int startOffset, int endOffset) const override {
        return view()->toPlainText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return view()->characterCount() - 1; }
    // Screen geometry is not offered: a character has an empty rectangle and a point answers -1.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int startIndex, int) override { view()->scrollToOffset(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    LineView* view() const { return static_cast<LineView*>(widget()); }
    std::pair<int, int> selectionOffsets() const { return view()->selectionOffsets(); }
};

// Qt asks its factories by class name; a null answer leaves other classes to the remaining
// factories.
QAccessibleInterface* lineViewAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("LineView"))
        return new LineViewAccessible(static_cast<LineView*>(object));
    return nullptr;
}

} // namespace

LineView::LineView(QWidget* parent) : QAbstractScrollArea(parent) {
    // The factory list belongs to the whole process, so the static's one-time initialisation
    // registers the factory once, however many views are made.
    static const bool accessible = [] {
        QAccessible::installFactory(&lineViewAccessible);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    fontChanged();
    // Handles the operator's scrolling; syncBar raises m_programScroll around its own changes. The
    // value is limited to m_maxTop because the bar may still carry an older range. Reaching the
    // last row turns following on, and leaving it turns it off.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_programScroll)
            return;
        m_top = std::min(value, m_maxTop);
        m_follow = m_top >= m_maxTop;
        if (m_follow)
            m_unseen = false;
    });
    m_barTimer.setSingleShot(true);
    connect(&m_barTimer, &QTimer::timeout, this, [this] { syncBar(true); });
}

LineView::~LineView() = default;

// Feeds the ring and nothing more: layout and painting wait for refresh, so several updates can
// share one pass. The stamp is set first so that it is in place when the update is applied.
void LineView::append(const DisplayUpdate& update, qint64 stampMs) {
    m_ring.setStamp(stampMs);
    m_ring.apply(update);
}

void LineView::refresh() {
    if (m_ring.firstLine() != m_clearedBefore) {
        // The lines on screen are gone: there is nothing to stay on.
        m_clearedBefore = m_ring.firstLine();
        // Both are positions in the ring and may point into lines that have gone.
        m_selection = {m_ring.begin(), m_ring.begin()};
        m_match.reset();
        m_follow = true;
        m_unseen = false;
    } else if (!m_follow) {
        // The operator has scrolled up, so the view stays put and paintEvent draws the waiting
        // strip. relayout takes this back if the view turns out to be at the end.
        m_unseen = true;
    }
    relayout();
    viewport()->update();
}

QString LineView::toPlainText() const {
    return copyOf(m_ring.text());
}

int LineView::blockCount() const {
    return static_cast<int>(m_ring.lineCount());
}

int LineView::characterCount() const {
    return static_cast<int>(m_ring.characterCount());
}

bool LineView::hasSelection() const {
    // Compared after clamping, so that a selection whose lines have left the ring can collapse to
    // one point and count as none.
    return m_ring.clamp(m_selection.anchor) != m_ring.clamp(m_selection.caret);
}

QString LineView::selectedText() const {
    return copyOf(m_ring.textBetween(m_selection.anchor, m_selection.caret));
}

void LineView::selectAll() {
    m_selection = {m_ring.begin(), m_ring.end()};
    viewport()->update();
}

void LineView::copy() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

std::pair<int, int> LineView::selectionOffsets() const {
    const auto a = static_cast<int>(m_ring.offsetOf(m_selection.start()));
    const auto b = static_cast<int>(m_ring.offsetOf(m_selection.stop()));
    return {a, b};
}

void LineView::selectOffsets(int start, int stop) {
    // Offsets may come in from the accessible interface. A negative one is raised to 0 first,
    // because the cast would turn -1 into the largest size_t.
    m_selection = {m_ring.posAt(static_cast<std::size_t>(std::max(0, start))),
                   m_ring.posAt(static_cast<std::size_t>(std::max(0, stop)))};
    viewport()->update();
}

void LineView::scrollToOffset(int offset) {
    scrollToLine(m_ring.posAt(static_cast<std::size_t>(std::max(0, offset))).line);
}

void LineView::setSearchHex(bool hex) {
    if (m_searchHex == hex)
        return;
    m_searchHex = hex;
    // The match was found under the other reading of the typed text, so the next search must not
    // go on from it.
    m_match.reset();
    updateSearchNeedle();
}

void LineView::updateSearchNeedle() {
    const QString typed = m_findEdit != nullptr ? m_findEdit->text() : QString();
    m_needle = LineSearch::needleOf(typed.toStdU16String(),
                                    m_searchHex ? LineSearch::Mode::Hex : LineSearch::Mode::Text);
    viewport()->update();
}

bool LineView::find(const QString& typed, bool forward) {
    const LineSearch::Mode mode = m_searchHex ? LineSearch::Mode::Hex : LineSearch::Mode::Text;
    m_needle = LineSearch::needleOf(typed.toStdU16String(), mode);
    // On from the current match, or from the top of the screen.
    LineRing::Pos from;
    // A match whose line has left the ring is no use as a starting point. Going forward, the
    // search starts one column past the current match, so the same one is not found again but an
    // overlapping one can be: a match at column 4 continues from 5.
    if (m_match && m_ring.holds(m_match->start.line)) {
        from = m_match->start;
        if (forward)
            ++from.column;
    } else {
        const std::vector<Row> top = rowsFrom(m_top, 1);
        from = top.empty() ? m_ring.begin() : LineRing::Pos{top[0].line, top[0].from};
    }
    // When nothing is found m_match becomes empty, and the next search begins at the top of the
    // screen again.
    m_match = LineSearch::find(m_ring, m_needle, mode, from, forward);
    if (m_match)
        scrollToLine(m_match->start.line);
    viewport()->update();
    return m_match.has_value();
}

QString LineView::currentMatch() const {
    if (!m_match)
        return {};
    return copyOf(m_ring.textBetween(m_match->start, m_match->stop));
}

void LineView::setTimestampsShown(bool shown) {
    if (m_stamps == shown)
        return;
    m_stamps = shown;
    // No real width is -1, so relayout has to drop the cached row counts: the timestamp column
    // takes room from the text and moves the wraps.
    m_laidOutWidth = -1;
    relayout();
    viewport()->update();
    emit timestampsShownChanged(shown);
}

// Works by line and not by row, so wrapping puts no breaks into the file. The last line gets no
// newline, and an empty last line is left out together with its timestamp: the lines "ab" and ""
// save as "ab" and one newline.
QString LineView::savedText() const {
    std::u16string out;
    for (std::uint64_t line = m_ring.firstLine(); line <= m_ring.lastLine(); ++line) {
        const std::u16string_view text = m_ring.line(line);
        const bool last = line == m_ring.lastLine();
        if (last && text.empty())
            break;
        if (m_stamps)
            out += stampText(msOfDay(m_ring.stampOf(line)));
        out += text;
        if (!last)
            out.push_back(u'\n');
    }
    return copyOf(out);
}

bool LineView::saveTo(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = savedText().toUtf8();
    // A full disk may show only when the buffer is flushed, so both a short write and a failed
    // flush count as failure.
    return file.write(bytes) == bytes.size() && file.flush();
}

// Turns a stamp into milliseconds since local midnight, so 09:30:00 gives 34200000. A negative
// stamp means no time and is passed on as -1.
qint64 LineView::msOfDay(qint64 stampMs) {
    if (stampMs < 0)
        return -1;
    return QDateTime::fromMSecsSinceEpoch(stampMs).time().msecsSinceStartOfDay();
}

// Counted from the first line still held, not in the ring's own line numbers.
int LineView::topLine() const {
    const std::vector<Row> top = rowsFrom(m_top, 1);
    return top.empty() ? 0 : static_cast<int>(top[0].line - m_ring.firstLine());
}

// Wrapping, hit testing and painting all take their widths from here, which is what makes them
// agree on where a column lies. Low character codes come from a table; others are measured once
// and remembered until the font changes.
qreal LineView::advance(char16_t c) const {
    if (c < m_latin.size())
        return m_latin[c];
    const auto known = m_otherAdvances.find(c);
    if (known != m_otherAdvances.end())
        return known->second;
    const qreal a = QFontMetricsF(font()).horizontalAdvance(QChar(c));
    m_otherAdvances.emplace(c, a);
    return a;
}

// Renews what is derived from the font. The table is filled before the timestamp width is summed,
// because advance reads it. The old row counts no longer hold, so a relayout has to follow; the
// width of -1 makes it recount.
void LineView::fontChanged() {
    const QFontMetricsF metrics(font());
    for (std::size_t c = 0; c < m_latin.size(); ++c)
        m_latin[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    m_otherAdvances.clear();
    m_lineHeight = std::ceil(metrics.lineSpacing());
    m_ascent = metrics.ascent();
    m_stampWidth = 0;
    for (const char16_t c : std::u16string_view(kStampTemplate))
        m_stampWidth += advance(c);
    verticalScrollBar()->setSingleStep(1);
    m_laidOutWidth = -1;
}

qreal LineView::textLeft() const {
    return kMargin + (m_stamps ? m_stampWidth : 0);
}

// Never less than four wide letters: in a very narrow view the margins and timestamps could
// otherwise leave zero or a negative width.
qreal LineView::wrapWidth() const {
    return std::max<qreal>(viewport()->width() - textLeft() - kMargin, 4 * m_latin[u'W']);
}

// Whole rows between the margins, at least one: a viewport 200 high with rows of 16 gives (200 -
// 8) / 16 = 12.
int LineView::visibleRows() const {
    return std::max(1, static_cast<int>((viewport()->height() - 2 * kMargin) / m_lineHeight));
}

// Returns the index at which the next row starts. The break goes after the last space before the
// character that overflows, or right at that character when the row has no space. With characters
// 10 wide and a width of 50, "ab cdefg" breaks at 3 and "abcdefg" at 5.
std::size_t LineView::rowEnd(std::u16string_view text, std::size_t from) const {
    // Spaces may hang past the edge, so a hex row never starts with the space of its last byte.
    const qreal width = wrapWidth();
    qreal x = 0;
    std::size_t afterSpace = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char16_t c = text[i];
        const qreal a = advance(c);
        if (isSpace(c)) {
            x += a;
            afterSpace = i + 1;
            continue;
        }
        // The test on i lets a row take its first character even when that alone is too wide;
        // without it the loops that call this would never move on.
        if (x + a > width && i > from)
            return afterSpace > from ? afterSpace : i;
        x += a;
    }
    return text.size();
}

std::uint32_t LineView::rowsOf(std::uint64_t line) const {
    std::uint32_t rows = m_ring.rowsOf(line);
    // Zero stands for not counted yet. Even an empty line has one row, so no real count is zero.
    if (rows != 0)
        return rows;
    const std::u16string_view text = m_ring.line(line);
    // Most lines fit: no need to walk them character by character.
    qreal widest = m_latin[u'W'];
    // Halving the width leaves room for characters up to twice as wide as the wider of these two.
    // If that is 10 and the width 800, lines of up to 40 characters skip the walk.
    if (text.size() * std::max(widest, m_latin[u'@']) <= wrapWidth() * 0.5) {
        rows = 1;
    } else {
        rows = 0;
        std::size_t from = 0;
        do {
            from = rowEnd(text, from);
            ++rows;
        } while (from < text.size());
    }
    m_ring.setRowsOf(line, rows);
    return rows;
}

void LineView::relayout() {
    const qreal width = wrapWidth();
    // With the width unchanged the cached counts stay, and just the lines without one are
    // measured.
    if (width != m_laidOutWidth) {
        m_ring.forgetRows();
        m_laidOutWidth = width;
    }
    int total = 0;
    for (std::uint64_t line = m_ring.firstLine(); line <= m_ring.lastLine(); ++line)
        total += static_cast<int>(rowsOf(line));
    m_maxTop = std::max(0, total - visibleRows());
    // Following sticks to the end. Otherwise the top row stays as it is, pulled back only when
    // fewer rows remain.
    m_top = m_follow ? m_maxTop : std::min(m_top, m_maxTop);
    // Being at the end counts as following however it came about. Text that fits the view has an
    // m_maxTop of 0, so the view follows from the start.
    if (m_top >= m_maxTop) {
        m_follow = true;
        m_unseen = false;
    }
    syncBar(false);
}

void LineView::syncBar(bool now) {
    // While lines stream in, the bar is brought up to date a few times a second rather than with
    // every frame: each change repaints it. Anything the operator does with it syncs it first.
    constexpr int kBarMs = 500;
    if (!now && m_barSynced.isValid() && m_barSynced.elapsed() < kBarMs) {
        // The timer runs for the rest of the interval, 300 ms if the last sync was 200 ms ago, and
        // is not restarted by later calls. The final change therefore reaches the bar even when no
        // more text comes.
        if (!m_barTimer.isActive())
            m_barTimer.start(static_cast<int>(kBarMs - m_barSynced.elapsed()));
        return;
    }
    m_barTimer.stop();
    m_barSynced.start();
    QScrollBar* bar = verticalScrollBar();
    // Setting the range or the value can emit valueChanged, and without the flag that would pass
    // for the operator scrolling and could end the following. The range goes first, since the bar
    // limits a value to the range it has.
    m_programScroll = true;
    bar->setPageStep(visibleRows());
    bar->setRange(0, m_maxTop);
    bar->setValue(m_top);
    m_programScroll = false;
}

// Turns row numbers into pieces of lines: whole lines are skipped by their row counts, then single
// rows inside the line at the top. For lines of 1, 3 and 1 rows, topRow 2 starts at the second row
// of the second line. Fewer than count rows come back when the text ends first.
std::vector<LineView::Row> LineView::rowsFrom(int topRow, int count) const {
    std::vector<Row> rows;
    std::uint64_t line = m_ring.firstLine();
    int skip = std::max(0, topRow);
    for (; line <= m_ring.lastLine(); ++line) {
        const auto n = static_cast<int>(rowsOf(line));
        if (skip < n)
            break;
        skip -= n;
    }
    for (; line <= m_ring.lastLine() && static_cast<int>(rows.size()) < count; ++line) {
        const std::u16string_view text = m_ring.line(line);
        std::size_t from = 0;
        do {
            // A line of one row needs no walk for its end. An empty line still yields a row, from
            // 0 to 0, because the loop tests last.
            const std::size_t to = rowsOf(line) == 1 ? text.size() : rowEnd(text, from);
            if (skip > 0)
                --skip;
            else
                rows.push_back({line, from, to});
            from = to;
        } while (from < text.size() && static_cast<int>(rows.size()) < count);
    }
    return rows;
}

std::optional<LineRing::Pos> LineView::posAt(QPointF at, bool clampToText) const {
    // floor and not a plain cast, which would round a point in the top margin to row 0: with rows
    // of 16, y = 2 gives -0.125 and so row -1.
    const int index = static_cast<int>(std::floor((at.y() - kMargin) / m_lineHeight));
    if (index < 0)
        return clampToText ? std::optional(LineRing::Pos{0, 0}) : std::nullopt;
    const std::vector<Row> rows = rowsFrom(m_top, index + 1);
    if (static_cast<int>(rows.size()) <= index)
        return clampToText ? std::optional(m_ring.end()) : std::nullopt;
    const Row& row = rows[static_cast<std::size_t>(index)];
    const std::u16string_view text = m_ring.line(row.line);
    qreal x = textLeft();
    std::size_t column = row.from;
    for (; column < row.to; ++column) {
        const qreal a = advance(text[column]);
        // A point in the left half of a character gives the column before it, one in the right
        // half the column after.
        if (at.x() < x + a / 2)
            break;
        x += a;
    }
    return LineRing::Pos{row.line, column};
}

// Leaves the view alone when the line's first row is already visible; otherwise puts that row
// about half way down. Row 100 with 20 rows visible gives a top row of 90, or m_maxTop if that is
// smaller.
void LineView::scrollToLine(std::uint64_t line) {
    if (!m_ring.holds(line))
        return;
    int row = 0;
    for (std::uint64_t l = m_ring.firstLine(); l < line; ++l)
        row += static_cast<int>(rowsOf(l));
    if (row >= m_top && row < m_top + visibleRows())
        return;
    m_top = std::min(std::max(0, row - visibleRows() / 2), m_maxTop);
    m_follow = m_top >= m_maxTop;
    syncBar(true);
    viewport()->update();
}

void LineView::scrollToEnd() {
    m_follow = true;
    m_unseen = false;
    m_top = m_maxTop;
    syncBar(true);
    viewport()->update();
}

// Without extend the anchor moves along, leaving an empty selection; with it the anchor stays and
// the selection grows or shrinks from there.
void LineView::setCaret(LineRing::Pos caret, bool extend) {
    m_selection.caret = caret;
    if (!extend)
        m_selection.anchor = caret;
    viewport()->update();
}

void LineView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const int top = m_top;
    const int height = viewport()->height();
    // Allows for a partly visible row at the bottom; the loop below stops once y has passed the
    // viewport.
    const int count = static_cast<int>(std::ceil((height - kMargin) / m_lineHeight)) + 1;
    const std::vector<Row> rows = rowsFrom(top, count);
    const LineRing::Pos selStart = m_ring.clamp(m_selection.start());
    const LineRing::Pos selStop = m_ring.clamp(m_selection.stop());
    const LineSearch::Mode mode = m_searchHex ? LineSearch::Mode::Hex : LineSearch::Mode::Text;
    // Hiding the find bar keeps the needle but takes the match colours off the text.
    const bool searching = !m_needle.empty() && m_findBar != nullptr && m_findBar->isVisible();
    const QColor matchColor(255, 230, 120);
    const QColor currentColor(255, 150, 50);

    // All ones stands for no line yet, so the first row looks up its matches. Further rows of the
    // same wrapped line reuse the list.
    std::uint64_t matchesLine = ~std::uint64_t{0};
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    qreal y = kMargin;
    for (const Row& row : rows) {
        const std::u16string_view text = m_ring.line(row.line);
        // Wrapped continuation rows start past column 0 and get no timestamp.
        if (m_stamps && row.from == 0) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.drawText(QPointF(kMargin, y + m_ascent),
                             copyOf(stampText(msOfDay(m_ring.stampOf(row.line)))));
        }
        // x of every column boundary of the row.
        std::vector<qreal> xs;
        xs.reserve(row.to - row.from + 1);
        qreal x = textLeft();
        xs.push_back(x);
        for (std::size_t c = row.from; c < row.to; ++c) {
            x += advance(text[c]);
            xs.push_back(x);
        }
        const auto xOf = [&](std::size_t column) {
            return xs[std::clamp(column, row.from, row.to) - row.from];
        };
        // Cuts the range to this row, so a match or selection that runs over a wrap is painted
        // piece by piece, each row doing its own part.
        const auto fill = [&](std::size_t a, std::size_t b, const QColor& color) {
            a = std::max(a, row.from);
            b = std::min(b, row.to);
            if (b > a)
                painter.fillRect(QRectF(xOf(a), y, xOf(b) - xOf(a), m_lineHeight), color);
        };
        if (searching) {
            if (row.line != matchesLine) {
                matches = LineSearch::matchesIn(m_ring, row.line, m_needle, mode);
                matchesLine = row.line;
            }
            for (const auto& [a, b] : matches)
                fill(a, b, matchColor);
            // Painted after the other matches so that its colour covers theirs. A match may span
            // lines; on a line where it neither starts nor stops the whole text is filled.
            if (m_match && m_match->start.line <= row.line && m_match->stop.line >= row.line) {
                const std::size_t a = m_match->start.line == row.line ? m_match->start.column : 0;
                const std::size_t b =
                    m_match->stop.line == row.line ? m_match->stop.column : text.size();
                fill(a, b, currentColor);
            }
        }
        // The selected part of the row, [sa, sb).
        std::size_t sa = row.to;
        std::size_t sb = row.to;
        // The first comparison allows equality so that a selection starting right after a line's
        // last character still gets in: it covers no text there, but its line break is marked
        // below.
        if (selStart < selStop && selStart <= LineRing::Pos{row.line, row.to} &&
            LineRing::Pos{row.line, row.from} < selStop) {
            sa = selStart.line == row.line ? std::max(selStart.column, row.from) : row.from;
            sb = selStop.line == row.line ? std::min(selStop.column, row.to) : row.to;
            fill(sa, sb, pal.color(QPalette::Highlight));
            // The line's break is selected too: a little room after its last character.
            if (selStop.line > row.line && row.to == text.size())
                painter.fillRect(QRectF(xOf(row.to), y, m_latin[u' '], m_lineHeight),
                                 pal.color(QPalette::Highlight));
        }
        const qreal baseline = y + m_ascent;
        const auto draw = [&](std::size_t a, std::size_t b, const QColor& color) {
            if (b <= a)
                return;
            painter.setPen(color);
            painter.drawText(QPointF(xOf(a), baseline), viewOf(text.substr(a, b - a)));
        };
        // Up to three pieces, each placed at its summed column position. With nothing selected in
        // the row, sa and sb both equal row.to, so the first call draws it all.
        draw(row.from, sa, pal.color(QPalette::Text));
        draw(sa, sb, pal.color(QPalette::HighlightedText));
        draw(sb, row.to, pal.color(QPalette::Text));
        y += m_lineHeight;
        if (y > height)
            break;
    }
    // mousePressEvent tests for this same height, so the two must change together.
    if (m_unseen) {
        const QRectF strip(0, height - m_lineHeight - 2, viewport()->width(), m_lineHeight + 2);
        painter.fillRect(strip, pal.color(QPalette::ToolTipBase));
        painter.setPen(pal.color(QPalette::ToolTipText));
        painter.drawText(strip, Qt::AlignCenter, QString::fromLatin1(kWaitingText));
    }
}

void LineView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    syncBar(true);
    if (m_findBar != nullptr)
        m_findBar->move(viewport()->width() - m_findBar->width(), 0);
}

void LineView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fontChanged();
        relayout();
        viewport()->update();
    }
}

// The base class moves the bar from its present value, which may lag behind m_top.
void LineView::wheelEvent(QWheelEvent* event) {
    syncBar(true);
    QAbstractScrollArea::wheelEvent(event);
}

// The rows are drawn from m_top, which the bar's valueChanged handler sets, so a repaint is enough
// here.
void LineView::scrollContentsBy(int, int) {
    viewport()->update();
}

// The scrolling keys act on the bar and so reach m_top through its valueChanged handler, just as
// dragging it does. Keys with no use here are ignored, which passes them on to the parent widget.
void LineView::keyPressEvent(QKeyEvent* event) {
    syncBar(true);
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Find)) {
        showFindBar();
    } else if (event->matches(QKeySequence::FindNext)) {
        findFromBar(true);
    } else if (event->matches(QKeySequence::FindPrevious)) {
        findFromBar(false);
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        // Goes past the bar on purpose of state: a bar already at its maximum emits no
        // valueChanged, and following would stay as it was.
        scrollToEnd();
    } else if (event->matches(QKeySequence::MoveToStartOfLine) ||
               event->matches(QKeySequence::SelectStartOfLine)) {
        // The caret's line may have left the ring since it was set, and the new position is built
        // from that line.
        const LineRing::Pos caret = m_ring.clamp(m_selection.caret);
        setCaret({caret.line, 0}, event->matches(QKeySequence::SelectStartOfLine));
    } else if (event->matches(QKeySequence::MoveToEndOfLine) ||
               event->matches(QKeySequence::SelectEndOfLine)) {
        const LineRing::Pos caret = m_ring.clamp(m_selection.caret);
        setCaret({caret.line, m_ring.line(caret.line).size()},
                 event->matches(QKeySequence::SelectEndOfLine));
    } else if (event->key() == Qt::Key_PageUp) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (event->key() == Qt::Key_PageDown) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Up) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->key() == Qt::Key_Down) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void LineView::mousePressEvent(QMouseEvent* event) {
    // Tested before the button, so a press of any button on the waiting strip jumps to the end
    // instead of placing the caret.
    if (m_unseen && event->position().y() >= viewport()->height() - m_lineHeight - 2) {
        scrollToEnd();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (const auto at = posAt(event->position(), true)) {
        setCaret(*at, event->modifiers() & Qt::ShiftModifier);
        m_selecting = true;
    }
}

void LineView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting)
        return;
    // Dragging past an edge scrolls a row at a time.
    syncBar(true);
    QScrollBar* bar = verticalScrollBar();
    if (event->position().y() < 0)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->position().y() > viewport()->height())
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The bar's handler has already moved m_top if the drag scrolled, so this finds the position
    // under the pointer in the new view.
    if (const auto at = posAt(event->position(), true))
        setCaret(*at, true);
}

void LineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Platforms with a separate selection clipboard, such as X11, get the text for pasting with
    // the middle button; the ordinary clipboard is left alone.
    if (clipboard->supportsSelection() && !m_selection.empty())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

// Selects the run between blanks around the point: in "0A 1B 2C" column 4 gives columns 3 to 5,
// the "1B". A point below the text selects nothing.
void LineView::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto at = posAt(event->position(), false);
    if (!at || !m_ring.holds(at->line))
        return;
    const std::u16string_view text = m_ring.line(at->line);
    std::size_t a = std::min(at->column, text.size());
    std::size_t b = a;
    while (a > 0 && !isSpace(text[a - 1]))
        --a;
    while (b < text.size() && !isSpace(text[b]))
        ++b;
    m_selection = {{at->line, a}, {at->line, b}};
    viewport()->update();
}

QMenu* LineView::createContextMenu() {
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(tr("Copy"), this, &LineView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu->addAction(tr("Select All"), this, &LineView::selectAll)
        ->setShortcut(QKeySequence::SelectAll);
    menu->addAction(tr("Clear"), this, &LineView::clearRequested);
    menu->addSeparator();
    menu->addAction(tr("Find..."), this, &LineView::showFindBar)->setShortcut(QKeySequence::Find);
    QAction* stamps = menu->addAction(tr("Timestamps"));
    stamps->setCheckable(true);
    stamps->setChecked(m_stamps);
    // Connected after the initial setChecked, so opening the menu does not itself count as a
    // switch.
    connect(stamps, &QAction::toggled, this, &LineView::setTimestampsShown);
    menu->addAction(tr("Save..."), this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save"), QString(),
                                                          tr("Text files (*.txt);;All files (*)"));
        if (!path.isEmpty() && !saveTo(path))
            QApplication::beep();
    });
    return menu;
}

void LineView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    // popup returns while the menu is still open, so the menu deletes itself on closing. A new one
    // is built each time, which keeps its enabled and checked states current.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Builds the bar on first use and afterwards just shows it. The filter on the field is installed
// at each call because Qt runs the most recently installed filter first, and installing it again
// moves it back to the front.
void LineView::showFindBar() {
    if (m_findBar == nullptr) {
        m_findBar = new QWidget(viewport());
        m_findBar->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(m_findBar);
        layout->setContentsMargins(2, 2, 2, 2);
        m_findEdit = new QLineEdit(m_findBar);
        m_findEdit->setObjectName(QStringLiteral("findEdit"));
        m_findEdit->setAccessibleName(tr("Find"));
        m_findEdit->setClearButtonEnabled(true);
        layout->addWidget(m_findEdit);
        DialogKeys::setWantsReturn(m_findEdit, true);
        // Without the reset each further letter would search from one column past the current
        // match and skip the very place being typed.
        connect(m_findEdit, &QLineEdit::textEdited, this, [this] {
            m_match.reset();
            findFromBar(true);
        });
        m_findBar->resize(std::min(viewport()->width(), 12 * static_cast<int>(m_latin[u'W'])),
                          m_findBar->sizeHint().height());
        m_findBar->move(viewport()->width() - m_findBar->width(), 0);
    }
    // Enter and Escape reach the field before the window's key rule sees them.
    m_findEdit->installEventFilter(this);
    m_findBar->show();
    m_findEdit->setFocus();
    m_findEdit->selectAll();
    updateSearchNeedle();
}

// With nothing to look for the bar is opened instead. Emptying the field comes this way too, and
// showFindBar then renews the needle from the empty text.
void LineView::findFromBar(bool forward) {
    if (m_findEdit == nullptr || m_findEdit->text().isEmpty()) {
        showFindBar();
        return;
    }
    if (!find(m_findEdit->text(), forward))
        QApplication::beep();
}

bool LineView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_findEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift with Enter searches backwards. Returning true ends the key here, before other
            // filters or the field itself act on it.
            findFromBar(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Focus goes back to the view so that its keys work again, and the repaint removes the
            // match colours.
            m_findBar->hide();
            setFocus();
            viewport()->update();
            return true;
        }
        if (key->matches(QKeySequence::FindNext) || key->matches(QKeySequence::FindPrevious)) {
            findFromBar(key->matches(QKeySequence::FindNext));
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}
