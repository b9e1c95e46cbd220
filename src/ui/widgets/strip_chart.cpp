#include "ui/widgets/strip_chart.h"

#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

using TimeSpan = StripChart::TimeSpan;

constexpr TimeSpan kSpans[] = {TimeSpan::LastMinute, TimeSpan::LastTenMinutes, TimeSpan::LastHour,
                               TimeSpan::WholeRun};
// About one frame of a 60 Hz screen.
constexpr int kFrameMilliseconds = 16;
constexpr int kTickLength = 4;
constexpr int kPenWidth = 2;
// The current's dashes, in pixels along the line.
constexpr double kDash = 8.0;
constexpr double kDashGap = 5.0;
constexpr int kLegendLineLength = 26;
// Narrower than this, a range is widened around its middle: a steady output draws as a line in
// the middle of the plot rather than as the noise in its last digit.
constexpr double kMinVoltsRange = 0.1;
constexpr double kMinAmpsRange = 0.01;
// The whole-run axis spans at least this, so a new run does not start zoomed into a second.
constexpr double kMinWholeRunSeconds = 60.0;

double spanSeconds(TimeSpan span) {
    switch (span) {
    case TimeSpan::LastMinute:
        return 60.0;
    case TimeSpan::LastTenMinutes:
        return 600.0;
    case TimeSpan::LastHour:
        return 3600.0;
    case TimeSpan::WholeRun:
        break;
    }
    return 0.0;
}

// The value axis over the readings' range, or over a default range while there are none.
AxisTicks valueAxis(const SeriesColumn& all, SeriesSpan SeriesColumn::*quantity, double minRange,
                    double emptyHi, int maxTicks) {
    if (!all.hasData) {
        return valueTicks(0.0, emptyHi, maxTicks);
    }
    double lo = (all.*quantity).min;
    double hi = (all.*quantity).max;
    if (hi - lo < minRange) {
        const double middle = (lo + hi) / 2.0;
        lo = middle - minRange / 2.0;
        hi = middle + minRange / 2.0;
    }
    return valueTicks(lo, hi, maxTicks);
}

int widestLabel(const QFontMetrics& metrics, const AxisTicks& axis) {
    int widest = 0;
    for (const QString& label : axis.labels) {
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    return widest;
}

// The pieces of a trace, drawn as a pen of kPenWidth with square ends would draw them. Upright
// and level pieces (most of a trace: a column's span, a steady stretch) are filled as rectangles,
// and a piece that continues the last rectangle widens it, so a steady stretch is one fill; only
// slanted pieces are stroked, which costs far more a pixel.
struct Strokes {
    QList<QLine> lines;
    QList<QRect> bars;

    void add(const QPoint& from, const QPoint& to) {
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
            const bool sameColumns = last.left() == bar.left() && last.right() == bar.right() &&
                                     bar.top() <= last.bottom() + 1 &&
                                     bar.bottom() >= last.top() - 1;
            const bool sameRows = last.top() == bar.top() && last.bottom() == bar.bottom() &&
                                  bar.left() <= last.right() + 1 && bar.right() >= last.left() - 1;
            if (sameColumns || sameRows) {
                last = last.united(bar);
                return;
            }
        }
        bars << bar;
    }
    void draw(QPainter& painter, const QColor& color) const {
        painter.setPen(QPen(color, kPenWidth, Qt::SolidLine, Qt::SquareCap));
        painter.drawLines(lines);
        for (const QRect& bar : bars) {
            painter.fillRect(bar, color);
        }
    }
};

// Where a dashed trace is in its pattern: [0, kDash) draws, [kDash, kDash + kDashGap) does not.
// It runs on from piece to piece of a joined stretch, so the dashes keep their length.
class DashPhase {
public:
    // The length of what comes next that is drawn (true) or skipped, at most `left`.
    std::pair<bool, double> next(double left) const {
        return m_phase < kDash ? std::pair{true, std::min(kDash - m_phase, left)}
                               : std::pair{false, std::min(kDash + kDashGap - m_phase, left)};
    }
    void advance(double length) {
        m_phase += length;
        while (m_phase >= kDash + kDashGap) {
            m_phase -= kDash + kDashGap;
        }
    }
    void restart() { m_phase = 0.0; }

private:
    double m_phase = 0.0;
};

// The dashes of a slanted line.
void dashLine(const QPoint& fromPoint, const QPoint& toPoint, DashPhase& phase, Strokes& strokes) {
    const QPointF from = fromPoint;
    const QPointF to = toPoint;
    const double length = QLineF(from, to).length();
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

// The dashes of one column's span, rows top to bottom. A span no taller than the pen is one step
// along a level line: drawn or not as a whole.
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
        const int rows = std::max(1, static_cast<int>(length));
        if (drawn) {
            strokes.add(QPoint(x, row), QPoint(x, row + rows - 1));
        }
        row += rows;
        phase.advance(rows);
    }
}

} // namespace

StripChart::StripChart(const ReadingSeries& series, QWidget* parent)
    : QWidget(parent), m_series(series) {
    setAccessibleName(QStringLiteral("Voltage and current plot"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_frame.setSingleShot(true);
    // A coarse timer may fire a little early; a frame is the least time between two paints.
    m_frame.setTimerType(Qt::PreciseTimer);
    m_frame.setInterval(kFrameMilliseconds);
    connect(&m_frame, &QTimer::timeout, this, [this] { update(); });

    auto* group = new QActionGroup(this);
    for (TimeSpan span : kSpans) {
        auto* action = new QAction(timeSpanText(span), this);
        action->setCheckable(true);
        action->setChecked(span == m_span);
        group->addAction(action);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, span] { setTimeSpan(span); });
        m_spanActions.append(action);
    }
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void StripChart::setTimeSpan(TimeSpan span) {
    if (span == m_span) {
        return;
    }
    m_span = span;
    for (qsizetype i = 0; i < m_spanActions.size(); ++i) {
        m_spanActions[i]->setChecked(kSpans[i] == span);
    }
    update();
    emit timeSpanChanged(span);
}

QString StripChart::timeSpanText(TimeSpan span) {
    switch (span) {
    case TimeSpan::LastMinute:
        return QStringLiteral("Last minute");
    case TimeSpan::LastTenMinutes:
        return QStringLiteral("Last 10 minutes");
    case TimeSpan::LastHour:
        return QStringLiteral("Last hour");
    case TimeSpan::WholeRun:
        break;
    }
    return QStringLiteral("Whole run");
}

void StripChart::seriesChanged() {
    // update() alone would paint once per pass of the event loop: with readings at 10 Hz that is
    // fine, but a burst (a file replayed, a fast poll) must not paint more often than the screen.
    if (!m_frame.isActive()) {
        m_frame.start();
    }
}

QColor StripChart::voltsColor() {
    return {0x1f, 0x4e, 0xb4};
}

QColor StripChart::ampsColor() {
    return {0xe0, 0x6c, 0x00};
}

QSize StripChart::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 80, metrics.height() * 18};
}

QSize StripChart::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 30, metrics.height() * 8};
}

void StripChart::paintEvent(QPaintEvent* event) {
    (void)event;
    layOut();
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (m_plot.width() < 2 || m_plot.height() < 2) {
        return;
    }
    painter.fillRect(m_plot, palette().color(QPalette::Base));
    drawGrid(painter);
    painter.save();
    painter.setClipRect(m_plot);
    // Current first, so the solid voltage line stays whole where the two cross.
    drawTrace(painter, {&SeriesColumn::amps, &SeriesPoint::amps, &m_ampsAxis, ampsColor(), true});
    drawTrace(painter,
              {&SeriesColumn::volts, &SeriesPoint::volts, &m_voltsAxis, voltsColor(), false});
    painter.restore();
    drawAxes(painter);
    drawLegend(painter);
}

void StripChart::layOut() {
    const QFontMetrics metrics(font());
    const int pad = std::max(2, metrics.height() / 4);
    const int top = metrics.height() + 2 * pad;
    const int bottom = kTickLength + pad + metrics.height();
    const int plotHeight = std::max(0, height() - top - bottom);

    const double newest = m_series.empty() ? 0.0 : m_series.newestSeconds();
    double t0 = 0.0;
    double t1 = 0.0;
    if (m_span == TimeSpan::WholeRun) {
        t0 = m_series.empty() ? 0.0 : std::min(0.0, m_series.firstSeconds());
        t1 = std::max(newest, t0 + kMinWholeRunSeconds);
    } else {
        t1 = std::max(newest, spanSeconds(m_span));
        t0 = t1 - spanSeconds(m_span);
    }

    // The axes scale to everything in the window, which one column of it gives.
    const SeriesColumn all = m_series.columns(t0, t1, 1).columns.front();
    const int maxValueTicks = std::max(2, plotHeight / (2 * metrics.height()) + 1);
    m_voltsAxis = valueAxis(all, &SeriesColumn::volts, kMinVoltsRange, 10.0, maxValueTicks);
    m_ampsAxis = valueAxis(all, &SeriesColumn::amps, kMinAmpsRange, 1.0, maxValueTicks);

    const int left = pad + widestLabel(metrics, m_voltsAxis) + pad + kTickLength;
    const int right = kTickLength + pad + widestLabel(metrics, m_ampsAxis) + pad;
    m_plot = QRect(left, top, std::max(0, width() - left - right), plotHeight);

    const int labelRoom =
        metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 2 * metrics.averageCharWidth();
    m_timeAxis = timeTicks(t0, t1, std::max(2, m_plot.width() / labelRoom));
    m_columns = m_series.columns(t0, t1, m_plot.width());
}

int StripChart::rowOf(double value, const AxisTicks& axis) const {
    const double fraction = (axis.hi - value) / (axis.hi - axis.lo);
    // Far-off values (only the line in from before the window can have them) are held near the
    // plot, where the clip cuts them, instead of overflowing the pixel coordinates.
    const double row = std::clamp(fraction, -1.0, 2.0) * (m_plot.height() - 1);
    return m_plot.top() + static_cast<int>(std::lround(row));
}

void StripChart::drawGrid(QPainter& painter) const {
    // A mix of the plot's text and background, worked out here: a translucent pen would be
    // blended pixel by pixel, which costs a millisecond a frame.
    const QColor base = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    const auto mix = [](int from, int to) { return (from * 84 + to * 16) / 100; };
    const QColor grid(mix(base.red(), text.red()), mix(base.green(), text.green()),
                      mix(base.blue(), text.blue()));
    painter.setPen(QPen(grid, 1));
    for (double value : m_voltsAxis.values) {
        const int y = rowOf(value, m_voltsAxis);
        painter.drawLine(m_plot.left(), y, m_plot.right(), y);
    }
    const double perColumn = (m_timeAxis.hi - m_timeAxis.lo) / m_plot.width();
    for (double t : m_timeAxis.values) {
        const int x = m_plot.left() + static_cast<int>((t - m_timeAxis.lo) / perColumn);
        if (x <= m_plot.right()) {
            painter.drawLine(x, m_plot.top(), x, m_plot.bottom());
        }
    }
}

void StripChart::drawTrace(QPainter& painter, const Trace& trace) const {
    // Each column is one upright span: its readings' extremes, stretched to the previous
    // column's last value so the trace is joined without a slanted line. Only a join across
    // empty columns (readings further apart than a column) is a slanted line. Qt would stroke a
    // wide polyline that turns back in every column many times slower, and a dashed one slower
    // still, so dashes are cut here too, the pattern running on along each joined stretch.
    Strokes strokes;
    DashPhase phase;
    bool joined = false;
    QPoint previous; // the last value of the column before, while joined
    const auto& columns = m_columns.columns;
    bool firstColumn = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SeriesColumn& column = columns[i];
        if (!column.hasData) {
            continue;
        }
        const SeriesSpan& span = column.*trace.span;
        const int x = m_plot.left() + static_cast<int>(i);
        const int first = rowOf(span.first, *trace.axis);
        if (!column.joinsPrevious) {
            joined = false;
            phase.restart();
        } else if (firstColumn && m_columns.hasLead) {
            // The line in from the reading before the window, cut at the plot's left edge.
            const double perColumn = (m_timeAxis.hi - m_timeAxis.lo) / m_plot.width();
            const double leadX = (m_columns.lead.seconds - m_timeAxis.lo) / perColumn;
            const double leadValue = m_columns.lead.*trace.leadValue;
            const double edgeX = std::max(leadX, -1.0);
            const double share = (edgeX - leadX) / (static_cast<double>(i) - leadX);
            const double edgeValue = leadValue + (span.first - leadValue) * share;
            previous = QPoint(m_plot.left() + static_cast<int>(std::floor(edgeX)),
                              rowOf(edgeValue, *trace.axis));
            joined = true;
        }
        firstColumn = false;

        int top = rowOf(span.max, *trace.axis);
        int bottom = rowOf(span.min, *trace.axis);
        const int spanTop = top;
        const int spanBottom = bottom;
        if (joined && x - previous.x() <= 1) {
            top = std::min(top, previous.y());
            bottom = std::max(bottom, previous.y());
        } else if (joined) {
            if (trace.dashed) {
                dashLine(previous, QPoint(x, first), phase, strokes);
            } else {
                strokes.add(previous, QPoint(x, first));
            }
        }
        if (trace.dashed) {
            dashColumn(x, top, bottom, phase, strokes);
            // A spike must not end in a gap of the dashes.
            if (spanBottom - spanTop > kDash) {
                strokes.add(QPoint(x, spanTop), QPoint(x, spanTop));
                strokes.add(QPoint(x, spanBottom), QPoint(x, spanBottom));
            }
        } else {
            strokes.add(QPoint(x, top), QPoint(x, bottom));
        }
        previous = QPoint(x, rowOf(span.last, *trace.axis));
        joined = true;
    }
    strokes.draw(painter, trace.color);
}

void StripChart::drawAxes(QPainter& painter) const {
    const QFontMetrics metrics(font());
    const int pad = std::max(2, metrics.height() / 4);
    const QColor text = palette().color(QPalette::WindowText);
    painter.setPen(QPen(text, 1));
    painter.drawRect(m_plot.adjusted(-1, -1, 0, 0));

    const auto drawValueLabels = [&](const AxisTicks& axis, bool onLeft) {
        for (qsizetype i = 0; i < axis.values.size(); ++i) {
            const int y = rowOf(axis.values[i], axis);
            const QString& label = axis.labels[i];
            const int labelWidth = metrics.horizontalAdvance(label);
            int x = 0;
            if (onLeft) {
                painter.drawLine(m_plot.left() - 1 - kTickLength, y, m_plot.left() - 1, y);
                x = m_plot.left() - 1 - kTickLength - pad - labelWidth;
            } else {
                painter.drawLine(m_plot.right() + 1, y, m_plot.right() + 1 + kTickLength, y);
                x = m_plot.right() + 1 + kTickLength + pad;
            }
            const int textTop =
                std::clamp(y - metrics.height() / 2, 0, std::max(0, height() - metrics.height()));
            painter.drawText(QRect(x, textTop, labelWidth, metrics.height()), Qt::AlignCenter,
                             label);
        }
    };
    drawValueLabels(m_voltsAxis, true);
    drawValueLabels(m_ampsAxis, false);

    const double perColumn = (m_timeAxis.hi - m_timeAxis.lo) / m_plot.width();
    const int tickTop = m_plot.bottom() + 1;
    for (qsizetype i = 0; i < m_timeAxis.values.size(); ++i) {
        const int x =
            m_plot.left() + static_cast<int>((m_timeAxis.values[i] - m_timeAxis.lo) / perColumn);
        painter.drawLine(x, tickTop, x, tickTop + kTickLength);
        const QString& label = m_timeAxis.labels[i];
        const int labelWidth = metrics.horizontalAdvance(label);
        const int textLeft = std::clamp(x - labelWidth / 2, 0, std::max(0, width() - labelWidth));
        painter.drawText(
            QRect(textLeft, tickTop + kTickLength + pad / 2, labelWidth, metrics.height()),
            Qt::AlignCenter, label);
    }
}

void StripChart::drawLegend(QPainter& painter) const {
    const QFontMetrics metrics(font());
    const int pad = std::max(2, metrics.height() / 4);
    const int textTop = pad;
    const int lineY = textTop + metrics.height() / 2;
    const QColor text = palette().color(QPalette::WindowText);

    const QString volts = QStringLiteral("Voltage (V)");
    int x = m_plot.left();
    painter.setPen(QPen(voltsColor(), kPenWidth, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(x, lineY, x + kLegendLineLength, lineY);
    x += kLegendLineLength + pad;
    painter.setPen(text);
    painter.drawText(QRect(x, textTop, metrics.horizontalAdvance(volts), metrics.height()),
                     Qt::AlignCenter, volts);

    const QString amps = QStringLiteral("Current (A)");
    const int ampsWidth = metrics.horizontalAdvance(amps);
    x = m_plot.right() - ampsWidth - pad - kLegendLineLength;
    Strokes dashes;
    DashPhase phase;
    dashLine(QPoint(x, lineY), QPoint(x + kLegendLineLength, lineY), phase, dashes);
    dashes.draw(painter, ampsColor());
    x += kLegendLineLength + pad;
    painter.setPen(text);
    painter.drawText(QRect(x, textTop, ampsWidth, metrics.height()), Qt::AlignCenter, amps);
}
