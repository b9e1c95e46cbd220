#pragma once

#include <QColor>
#include <QLine>
#include <QList>
#include <QPoint>
#include <QRect>

#include <utility>

class QPainter;

// The geometry of the plot's traces, apart from the widget: what a pen of kPenWidth with square
// ends would cover, and the dash pattern of a dashed trace.
namespace plot {

inline constexpr int kPenWidth = 2;
// The dashes of a dashed trace, in pixels along the line.
inline constexpr double kDash = 8.0;
inline constexpr double kDashGap = 5.0;

// The pieces of a trace. Upright and level pieces (most of a trace: a column's span, a steady
// stretch) are kept as rectangles, and a piece that continues the last rectangle widens it, so a
// steady stretch is one fill; only slanted pieces are stroked, which costs far more a pixel.
struct Strokes {
    QList<QLine> lines;
    QList<QRect> bars;

    void add(const QPoint& from, const QPoint& to);
    void draw(QPainter& painter, const QColor& color) const;
};

// Where a dashed trace is in its pattern: [0, kDash) draws, [kDash, kDash + kDashGap) does not.
// It runs on from piece to piece of a joined stretch, so the dashes keep their length.
class DashPhase {
public:
    // The length of what comes next that is drawn (true) or skipped, at most `left`.
    std::pair<bool, double> next(double left) const;
    void advance(double length);
    void restart() { m_phase = 0.0; }

private:
    double m_phase = 0.0;
};

// The dashes of a slanted line.
void dashLine(const QPoint& from, const QPoint& to, DashPhase& phase, Strokes& strokes);
// The dashes of one column's span, rows top to bottom. A span no taller than the pen is one step
// along a level line: drawn or not as a whole.
void dashColumn(int x, int top, int bottom, DashPhase& phase, Strokes& strokes);

} // namespace plot
