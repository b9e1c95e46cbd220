/*
 * Collects the pieces of a trace as rectangles and slanted lines, then paints them in one colour.
 * The dash functions ask a DashPhase what comes next, add the drawn pieces to the Strokes and
 * advance the phase by what they used. The phase belongs to the caller, so the pattern depends on
 * the order of the calls.
 */
#include "ui/widgets/plot_strokes.h"

#include <QLineF>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace plot {

void Strokes::add(const QPoint& from, const QPoint& to) {
    if (from.x() != to.x() && from.y() != to.y()) {
        lines << QLine(from, to);
        return;
    }
    // A pen two pixels wide covers the pixel before the line and the line's own; the square
    // ends reach one pixel before the start.
    const QRect bar(QPoint(std::min(from.x(), to.x()) - 1, std::min(from.y(), to.y()) - 1),
                    QPoint(std::max(from.x(), to.x()), std::max(from.y(), to.y())));
    if (!bars.isEmpty()) {
        QRect& last = bars.last();
        // Merging needs the same extent across the line: united() gives the bounding rectangle,
        // which would otherwise fill pixels of neither bar. The + 1 also joins bars that touch
        // without overlapping.
        const bool sameColumns = last.left() == bar.left() && last.right() == bar.right() &&
                                 bar.top() <= last.bottom() + 1 && bar.bottom() >= last.top() - 1;
        const bool sameRows = last.top() == bar.top() && last.bottom() == bar.bottom() &&
                              bar.left() <= last.right() + 1 && bar.right() >= last.left() - 1;
        if (sameColumns || sameRows) {
            last = last.united(bar);
            return;
        }
    }
    bars << bar;
}

void Strokes::draw(QPainter& painter, const QColor& color) const {
    painter.setPen(QPen(color, kPenWidth, Qt::SolidLine, Qt::SquareCap));
    painter.drawLines(lines);
    for (const QRect& bar : bars) {
        painter.fillRect(bar, color);
    }
}

// Only looks ahead; advance() does the moving. At phase 6 with 10 left it gives {true, 2}, at
// phase 8 {false, 5}.
std::pair<bool, double> DashPhase::next(double left) const {
    return m_phase < kDash ? std::pair{true, std::min(kDash - m_phase, left)}
                           : std::pair{false, std::min(kDash + kDashGap - m_phase, left)};
}

void DashPhase::advance(double length) {
    m_phase += length;
    // Keeps the phase below 13, so that next() finds a length above zero while some is left.
    while (m_phase >= kDash + kDashGap) {
        m_phase -= kDash + kDashGap;
    }
}

void dashLine(const QPoint& fromPoint, const QPoint& toPoint, DashPhase& phase, Strokes& strokes) {
    const QPointF from = fromPoint;
    const QPointF to = toPoint;
    const double length = QLineF(from, to).length();
    // A line of no length skips the loop, so nothing is divided by zero.
    for (double at = 0.0; at < length;) {
        const auto [drawn, piece] = phase.next(length - at);
        if (drawn) {
            strokes.add((from + (to - from) * (at / length)).toPoint(),
                        (from + (to - from) * ((at + piece) / length)).toPoint());
        }
        at += piece;
        phase.advance(piece);
    }
}

void dashColumn(int x, int top, int bottom, DashPhase& phase, Strokes& strokes) {
    if (bottom - top < kPenWidth) {
        if (phase.next(1.0).first) {
            strokes.add(QPoint(x, top), QPoint(x, bottom));
        }
        phase.advance(1.0);
        return;
    }
    for (int row = top; row <= bottom;) {
        const auto [drawn, length] = phase.next(bottom - row + 1);
        // After a slanted piece the phase can be fractional: at 7.5 half a row of dash is left,
        // which the cast makes 0. Taking at least one row keeps the loop moving.
        const int rows = std::max(1, static_cast<int>(length));
        if (drawn) {
            strokes.add(QPoint(x, row), QPoint(x, row + rows - 1));
        }
        row += rows;
        phase.advance(rows);
    }
}

} // namespace plot
