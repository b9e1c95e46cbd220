#pragma once

#include "panels/line_ring.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QLineEdit;
class QMenu;
class QWidget;

// A read-only display of many lines that the program appends to, painted directly from a ring of
// lines (line_ring.h): a frame costs the rows on screen, whatever the display holds. Lines wrap
// at the view's width, between characters, after a space where one is near. It follows the newest
// line unless the operator has scrolled up; then it stays where it is and a strip at the bottom
// tells that more has come. The mouse selects (Ctrl+C or Ctrl+Insert copies, Ctrl+A selects
// all); Ctrl+F searches, with every match highlighted; the context menu has Copy, Select All,
// Clear, Find, Timestamps and Save.
class LineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LineView(QWidget* parent = nullptr);
    ~LineView() override;

    // Brings the lines up to date with one update of the display model; lines begun by it carry
    // `stampMs` (ms since the epoch, UTC). The screen follows at the next refresh().
    void append(const DisplayUpdate& update, qint64 stampMs = -1);
    // Lays out and repaints what changed since the last refresh: once per frame.
    void refresh();

    // What the view holds, as an edit would report it: the lines joined with '\n', the number of
    // lines (an empty view has one), and the characters with the breaks plus one.
    QString toPlainText() const;
    int blockCount() const;
    int characterCount() const;

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void copy() const;

    // Hex views search bytes; text views text.
    void setSearchHex(bool hex);
    // Finds `typed` from the current match (or the top of the screen) on; false if it is nowhere.
    bool find(const QString& typed, bool forward = true);
    // The current match's text, empty when there is none.
    QString currentMatch() const;

    bool timestampsShown() const { return m_stamps; }
    void setTimestampsShown(bool shown);
    // What "Save..." writes: every line, with its time first when the times are shown.
    QString savedText() const;
    bool saveTo(const QString& path) const;

    // Whether the view shows the newest line and goes on doing so as lines come.
    bool following() const { return m_follow; }
    // Whether lines came while the operator looked further up.
    bool newDataWaiting() const { return m_unseen; }
    // The first line on screen, counted from the oldest line the view holds.
    int topLine() const;

    const LineRing& ring() const { return m_ring; }
    // The selection as offsets into toPlainText(), start first; a screen reader's view of it.
    std::pair<int, int> selectionOffsets() const;
    void selectOffsets(int start, int stop);
    void scrollToOffset(int offset);
    QMenu* createContextMenu();

signals:
    // "Clear" in the context menu: the owner empties what the view shows.
    void clearRequested();
    // The times before the lines were switched on or off (from the menu too).
    void timestampsShownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        std::uint64_t line;
        std::size_t from;
        std::size_t to;
    };

    // Local time of day of a stamp, -1 for none.
    static qint64 msOfDay(qint64 stampMs);
    qreal advance(char16_t c) const;
    std::size_t rowEnd(std::u16string_view text, std::size_t from) const;
    std::uint32_t rowsOf(std::uint64_t line) const;
    qreal textLeft() const;
    qreal wrapWidth() const;
    int visibleRows() const;
    void fontChanged();
    void relayout();
    // Puts the top row and the range into the scroll bar; `now` or at most every half second.
    void syncBar(bool now);
    // The rows on screen from the top, at most `count`.
    std::vector<Row> rowsFrom(int topRow, int count) const;
    std::optional<LineRing::Pos> posAt(QPointF at, bool clampToText) const;
    void scrollToLine(std::uint64_t line);
    void scrollToEnd();
    void setCaret(LineRing::Pos caret, bool extend);
    void showFindBar();
    void findFromBar(bool forward);
    void updateSearchNeedle();

    LineRing m_ring;
    LineSelection m_selection;
    std::uint64_t m_clearedBefore = 0; // the ring's first line at the last refresh
    bool m_follow = true;
    bool m_unseen = false;
    bool m_selecting = false;
    bool m_programScroll = false;
    bool m_stamps = false;
    bool m_searchHex = false;
    int m_top = 0;    // the first row on screen
    int m_maxTop = 0; // the top row that shows the last row at the bottom
    QElapsedTimer m_barSynced;
    QTimer m_barTimer;
    qreal m_lineHeight = 1;
    qreal m_ascent = 0;
    qreal m_stampWidth = 0;
    qreal m_laidOutWidth = -1;
    std::array<qreal, 256> m_latin{};
    mutable std::unordered_map<char16_t, qreal> m_otherAdvances;
    std::u16string m_needle;
    std::optional<LineSearch::Match> m_match;
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findEdit = nullptr;
};
