#include "ui/widgets/strip_chart.h"

#include "core/text/number_text.h"
#include "ui/widgets/plot_readout.h"
#include "ui/widgets/plot_strokes.h"

#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using TimeSpan = StripChart::TimeSpan;
using plot::dashColumn;
using plot::dashLine;
using plot::DashPhase;
using plot::kDash;
using plot::kPenWidth;
using plot::Strokes;

constexpr TimeSpan kSpans[] = {TimeSpan::LastMinute, TimeSpan::LastTenMinutes, TimeSpan::LastHour,
                               TimeSpan::WholeRun};
// About one frame of a 60 Hz screen.
constexpr int kFrameMilliseconds = 16;
constexpr int kTickLength = 4;
constexpr int kLegendLineLength = 26;
// Narrower than this, a range is widened around its middle: a steady output draws as a line in
// the middle of the plot rather than as the noise in its last digit.
constexpr double kMinVoltsRange = 0.1;
constexpr double kMinAmpsRange = 0.01;
// The whole-run axis spans at least this, so a new run does not start zoomed into a second.
constexpr double kMinWholeRunSeconds = 60.0;
constexpr double kMinPowerRange = 0.1;
// The value axes' range lies this share of the plot's height (at least kMinMarginPixels) inside
// the frame at the top and at the bottom.
constexpr double kValueMargin = 0.04;
constexpr int kMinMarginPixels = 4;
// One notch of the wheel or one press of + or - zooms by this; an arrow pans by kPanStep.
constexpr double kZoomStep = 0.8;
constexpr double kPanStep = 0.1;
// Zoomed in no further than this many seconds across the plot, out no further than a year.
constexpr double kMinWindowSeconds = 0.5;
constexpr double kMaxWindowSeconds = 366.0 * 86400.0;
// The mode band along the bottom of the plot.
constexpr int kModeBandHeight = 4;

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

// The value axis over the zoomed part [from, to] of the range the readings cover.
AxisTicks zoomedValueAxis(const SeriesColumn& all, SeriesSpan SeriesColumn::*quantity,
                          double minRange, double emptyHi, int maxTicks, double from, double to) {
    const AxisTicks full = valueAxis(all, quantity, minRange, emptyHi, maxTicks);
    if (from <= 0.0 && to >= 1.0) {
        return full;
    }
    const double range = full.hi - full.lo;
    return valueTicks(full.lo + from * range, full.lo + to * range, maxTicks);
}

int widestLabel(const QFontMetrics& metrics, const AxisTicks& axis) {
    int widest = 0;
    for (const QString& label : axis.labels) {
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    return widest;
}

} // namespace

StripChart::StripChart(const ReadingSeries& series, QWidget* parent)
    : QWidget(parent), m_series(&series) {
    setAccessibleName(QStringLiteral("Voltage and current plot"));
    setAccessibleDescription(
        QStringLiteral("+ and - zoom the time, Ctrl with + and - the values, arrows pan, Home "
                       "follows the newest reading, R pins a reference cursor, Esc removes it"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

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
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    m_liveAction = new QAction(QStringLiteral("Live"), this);
    m_liveAction->setCheckable(true);
    m_liveAction->setChecked(true);
    addAction(m_liveAction);
    connect(m_liveAction, &QAction::triggered, this, [this] { goLive(); });
    m_powerAction = new QAction(QStringLiteral("Show power"), this);
    m_powerAction->setCheckable(true);
    addAction(m_powerAction);
    connect(m_powerAction, &QAction::toggled, this, &StripChart::setShowPower);
    auto* referenceAction = new QAction(QStringLiteral("Reference cursor here"), this);
    addAction(referenceAction);
    connect(referenceAction, &QAction::triggered, this, [this] {
        if (m_lastCursorX) {
            setReference(secondsAt(*m_lastCursorX));
        }
    });
    auto* clearReferenceAction = new QAction(QStringLiteral("Remove reference cursor"), this);
    addAction(clearReferenceAction);
    connect(clearReferenceAction, &QAction::triggered, this,
            [this] { setReference(std::nullopt); });
    auto* exportAction = new QAction(QStringLiteral("Export PNG..."), this);
    addAction(exportAction);
    connect(exportAction, &QAction::triggered, this, &StripChart::exportRequested);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void StripChart::setSeries(const ReadingSeries& series) {
    m_series = &series;
    goLive();
    update();
}

void StripChart::goLive() {
    m_valueFrom = 0.0;
    m_valueTo = 1.0;
    if (!m_live) {
        m_live = true;
        m_liveAction->setChecked(true);
        emit liveChanged(true);
    }
    update();
}

void StripChart::leaveLive() {
    if (m_live) {
        // Start from what live shows now.
        liveWindow(m_viewT0, m_viewT1);
        m_live = false;
        m_liveAction->setChecked(false);
        emit liveChanged(false);
    }
}

void StripChart::showWindow(double t0, double t1) {
    if (!(t1 > t0) || !std::isfinite(t0) || !std::isfinite(t1)) {
        return;
    }
    leaveLive();
    const double width = std::clamp(t1 - t0, kMinWindowSeconds, kMaxWindowSeconds);
    const double middle = (t0 + t1) / 2.0;
    m_viewT0 = middle - width / 2.0;
    m_viewT1 = middle + width / 2.0;
    update();
}

void StripChart::zoomTime(double factor, double around) {
    leaveLive();
    const double width =
        std::clamp((m_viewT1 - m_viewT0) * factor, kMinWindowSeconds, kMaxWindowSeconds);
    const double share = m_viewT1 > m_viewT0 ? (around - m_viewT0) / (m_viewT1 - m_viewT0) : 0.5;
    const double t0 = around - std::clamp(share, 0.0, 1.0) * width;
    showWindow(t0, t0 + width);
}

void StripChart::zoomValues(double factor, double aroundFraction) {
    leaveLive();
    const double width = std::clamp((m_valueTo - m_valueFrom) * factor, 1e-4, 1.0);
    const double around =
        m_valueFrom + std::clamp(aroundFraction, 0.0, 1.0) * (m_valueTo - m_valueFrom);
    const double share = (around - m_valueFrom) / (m_valueTo - m_valueFrom);
    m_valueFrom = std::clamp(around - share * width, 0.0, 1.0 - width);
    m_valueTo = m_valueFrom + width;
    update();
}

void StripChart::panTime(double fraction) {
    leaveLive();
    const double shift = (m_viewT1 - m_viewT0) * fraction;
    showWindow(m_viewT0 + shift, m_viewT1 + shift);
}

void StripChart::panValues(double fraction) {
    leaveLive();
    const double width = m_valueTo - m_valueFrom;
    m_valueFrom = std::clamp(m_valueFrom + width * fraction, 0.0, 1.0 - width);
    m_valueTo = m_valueFrom + width;
    update();
}

void StripChart::setShowPower(bool show) {
    if (show == m_showPower) {
        return;
    }
    m_showPower = show;
    m_powerAction->setChecked(show);
    update();
}

void StripChart::setSetpoints(const SetpointTrack* track) {
    m_setpoints = track;
    update();
}

void StripChart::setMarkers(const QList<PlotMarker>& markers) {
    m_markers = markers;
    update();
}

void StripChart::setWallOrigin(std::optional<WallTime> origin) {
    m_wallOrigin = origin;
    update();
}

void StripChart::setReference(std::optional<double> seconds) {
    m_reference = seconds;
    update();
}

void StripChart::setCursorAt(std::optional<int> x) {
    m_cursorX = x;
    if (x) {
        m_lastCursorX = x;
    }
    update();
}

double StripChart::secondsAt(int x) const {
    if (m_plot.width() <= 0) {
        return m_timeAxis.lo;
    }
    return m_timeAxis.lo +
           (x - m_plot.left() + 0.5) * (m_timeAxis.hi - m_timeAxis.lo) / m_plot.width();
}

int StripChart::columnAt(double seconds) const {
    const double perColumn = (m_timeAxis.hi - m_timeAxis.lo) / std::max(1, m_plot.width());
    return m_plot.left() + static_cast<int>(std::floor((seconds - m_timeAxis.lo) / perColumn));
}

std::optional<StripChart::CursorReading> StripChart::cursorReading() const {
    if (!m_cursorX || *m_cursorX < m_plot.left() || *m_cursorX > m_plot.right()) {
        return std::nullopt;
    }
    CursorReading reading;
    reading.seconds = secondsAt(*m_cursorX);
    QStringList parts{elapsedText(reading.seconds)};
    if (m_wallOrigin) {
        reading.wallTime = *m_wallOrigin + std::chrono::duration_cast<WallTime::duration>(
                                               std::chrono::duration<double>(reading.seconds));
        // To the tenth, as the elapsed time: the two name the same moment.
        const auto tenths = std::chrono::round<std::chrono::milliseconds>(
            *m_wallOrigin - WallTime{} +
            std::chrono::duration<double>(std::round(reading.seconds * 10.0) / 10.0));
        const LocalTime local = localTimeOf(WallTime(tenths));
        parts << QStringLiteral("%1:%2:%3.%4")
                     .arg(local.hour, 2, 10, QLatin1Char('0'))
                     .arg(local.minute, 2, 10, QLatin1Char('0'))
                     .arg(local.second, 2, 10, QLatin1Char('0'))
                     .arg(local.millisecond / 100);
    }
    // The nearest reading, if it lies within a few columns of the cursor: across a gap the
    // cursor reads nothing rather than a value from far away.
    const double perColumn = (m_timeAxis.hi - m_timeAxis.lo) / std::max(1, m_plot.width());
    const auto point = m_series->pointAt(reading.seconds);
    if (point && std::abs(point->seconds - reading.seconds) <= 3.0 * perColumn) {
        reading.point = point;
        parts << QString::fromStdString(fixedText(point->volts, 2)) + QStringLiteral(" V")
              << QString::fromStdString(fixedText(point->amps, 3)) + QStringLiteral(" A")
              << QString::fromStdString(fixedText(point->watts, 2)) + QStringLiteral(" W");
        if (point->modes != 0) {
            parts << modesText(point->modes);
        }
    } else {
        parts << QStringLiteral("no reading");
    }
    // At the reading read out, or at the cursor where none is near; never past the newest
    // reading, where the line ends.
    const double setAt = reading.point ? reading.point->seconds : reading.seconds;
    if (m_setpoints != nullptr && !m_series->empty() && setAt <= m_series->newestSeconds()) {
        reading.voltsSet = m_setpoints->at(Setpoint::Voltage, setAt);
        reading.ampsSet = m_setpoints->at(Setpoint::Current, setAt);
        if (reading.voltsSet || reading.ampsSet) {
            QStringList set;
            if (reading.voltsSet)
                set << QString::fromStdString(fixedText(*reading.voltsSet, 2)) +
                           QStringLiteral(" V");
            if (reading.ampsSet)
                set << QString::fromStdString(fixedText(*reading.ampsSet, 3)) +
                           QStringLiteral(" A");
            parts << QStringLiteral("set ") + set.join(QLatin1Char(' '));
        }
    }
    reading.text = parts.join(QStringLiteral("  "));
    if (m_reference) {
        CursorDelta delta;
        delta.seconds = reading.seconds - *m_reference;
        const auto from = m_series->pointAt(*m_reference);
        if (reading.point && from && std::abs(from->seconds - *m_reference) <= 3.0 * perColumn) {
            delta.change = SeriesPoint{
                reading.point->seconds - from->seconds, reading.point->volts - from->volts,
                reading.point->amps - from->amps, reading.point->watts - from->watts, 0};
        }
        delta.totals = m_series->totals(std::min(*m_reference, reading.seconds),
                                        std::max(*m_reference, reading.seconds));
        reading.deltaText = deltaText(delta);
        reading.delta = delta;
    }
    return reading;
}

QImage StripChart::image(const QSize& size) {
    // Laid out at the asked size for the picture, then back at the size shown.
    const QSize shown = this->size();
    resize(size);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(palette().color(QPalette::Window));
    {
        QPainter painter(&picture);
        paintOn(painter);
    }
    resize(shown);
    layOut();
    return picture;
}

bool StripChart::exportPng(const QString& path, const QSize& size) {
    return image(size).save(path, "PNG");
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

QColor StripChart::wattsColor() {
    return {0x7b, 0x2a, 0x9c};
}

QColor StripChart::cvColor() {
    return {0x3c, 0xa0, 0x46};
}

QColor StripChart::ccColor() {
    return {0xd0, 0x30, 0x30};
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
    QPainter painter(this);
    paintOn(painter);
}

void StripChart::paintOn(QPainter& painter) {
    layOut();
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (m_plot.width() < 2 || m_plot.height() < 2) {
        return;
    }
    painter.fillRect(m_plot, palette().color(QPalette::Base));
    drawGrid(painter);
    painter.save();
    painter.setClipRect(m_plot);
    drawModes(painter);
    drawMarkers(painter);
    drawSetpoint(painter, Setpoint::Current, m_ampsAxis, ampsColor());
    drawSetpoint(painter, Setpoint::Voltage, m_voltsAxis, voltsColor());
    if (m_showPower) {
        drawTrace(painter,
                  {&SeriesColumn::watts, &SeriesPoint::watts, &m_wattsAxis, wattsColor(), false});
    }
    // Current first, so the solid voltage line stays whole where the two cross.
    drawTrace(painter, {&SeriesColumn::amps, &SeriesPoint::amps, &m_ampsAxis, ampsColor(), true});
    drawTrace(painter,
              {&SeriesColumn::volts, &SeriesPoint::volts, &m_voltsAxis, voltsColor(), false});
    painter.restore();
    drawAxes(painter);
    drawLegend(painter);
    drawCursor(painter);
}

void StripChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cursor's readout and the time of a pixel follow the new layout at once.
    layOut();
}

void StripChart::wheelEvent(QWheelEvent* event) {
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(kZoomStep, notches);
    const QPoint at = event->position().toPoint();
    if ((event->modifiers() & Qt::ShiftModifier) != 0) {
        const QRect values = valueRect();
        zoomValues(factor, static_cast<double>(values.bottom() - at.y()) /
                               std::max(1, values.height() - 1));
    } else {
        zoomTime(factor, secondsAt(at.x()));
    }
    event->accept();
}

void StripChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    leaveLive();
    m_dragFrom = event->position().toPoint();
    m_dragT0 = m_viewT0;
    m_dragValueFrom = m_valueFrom;
}

void StripChart::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_dragFrom && (event->buttons() & Qt::LeftButton) != 0 && m_plot.width() > 0) {
        const double width = m_viewT1 - m_viewT0;
        const double t0 = m_dragT0 - (at.x() - m_dragFrom->x()) * width / m_plot.width();
        m_viewT0 = t0;
        m_viewT1 = t0 + width;
        const double valueWidth = m_valueTo - m_valueFrom;
        if (valueWidth < 1.0) {
            const double shift = static_cast<double>(at.y() - m_dragFrom->y()) /
                                 std::max(1, valueRect().height()) * valueWidth;
            m_valueFrom = std::clamp(m_dragValueFrom + shift, 0.0, 1.0 - valueWidth);
            m_valueTo = m_valueFrom + valueWidth;
        }
    }
    setCursorAt(at.x());
}

void StripChart::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_plot.contains(at)) {
        setReference(secondsAt(at.x()));
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void StripChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragFrom.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

void StripChart::leaveEvent(QEvent* event) {
    setCursorAt(std::nullopt);
    QWidget::leaveEvent(event);
}

void StripChart::keyPressEvent(QKeyEvent* event) {
    const bool values = (event->modifiers() & Qt::ControlModifier) != 0;
    double t0 = m_viewT0;
    double t1 = m_viewT1;
    if (m_live) {
        liveWindow(t0, t1);
    }
    const double middle = (t0 + t1) / 2.0;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        values ? zoomValues(kZoomStep, 0.5) : zoomTime(kZoomStep, middle);
        break;
    case Qt::Key_Minus:
        values ? zoomValues(1.0 / kZoomStep, 0.5) : zoomTime(1.0 / kZoomStep, middle);
        break;
    case Qt::Key_Left:
        panTime(-kPanStep);
        break;
    case Qt::Key_Right:
        panTime(kPanStep);
        break;
    case Qt::Key_Up:
        panValues(kPanStep);
        break;
    case Qt::Key_Down:
        panValues(-kPanStep);
        break;
    case Qt::Key_Home:
        goLive();
        break;
    case Qt::Key_R:
        // At the mouse's cursor, or in the middle of the window without one.
        setReference(m_cursorX ? secondsAt(*m_cursorX) : middle);
        break;
    case Qt::Key_Escape:
        if (!m_reference) {
            QWidget::keyPressEvent(event);
            return;
        }
        setReference(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void StripChart::liveWindow(double& t0, double& t1) const {
    const double newest = m_series->empty() ? 0.0 : m_series->newestSeconds();
    if (m_span == TimeSpan::WholeRun) {
        t0 = m_series->empty() ? 0.0 : std::min(0.0, m_series->firstSeconds());
        t1 = std::max(newest, t0 + kMinWholeRunSeconds);
    } else {
        t1 = std::max(newest, spanSeconds(m_span));
        t0 = t1 - spanSeconds(m_span);
    }
}

void StripChart::layOut() {
    const QFontMetrics metrics(font());
    const int pad = std::max(2, metrics.height() / 4);
    const int top = metrics.height() + 2 * pad;
    const int bottom = kTickLength + pad + metrics.height();
    const int plotHeight = std::max(0, height() - top - bottom);

    double t0 = m_viewT0;
    double t1 = m_viewT1;
    if (m_live) {
        liveWindow(t0, t1);
    }

    // The axes scale to everything in the window, which one column of it gives, and to the
    // setpoints drawn in it, so that a VSET above an output that is off still shows.
    SeriesColumn all = m_series->columns(t0, t1, 1).columns.front();
    if (all.hasData && m_setpoints != nullptr) {
        const auto widen = [&](Setpoint setpoint, SeriesSpan& span) {
            for (const SetpointStretch& stretch :
                 m_setpoints->stretches(setpoint, t0, t1, m_series->newestSeconds())) {
                span.min = std::min(span.min, stretch.value);
                span.max = std::max(span.max, stretch.value);
            }
        };
        widen(Setpoint::Voltage, all.volts);
        widen(Setpoint::Current, all.amps);
    }
    const int maxValueTicks = std::max(2, plotHeight / (2 * metrics.height()) + 1);
    m_voltsAxis = zoomedValueAxis(all, &SeriesColumn::volts, kMinVoltsRange, 10.0, maxValueTicks,
                                  m_valueFrom, m_valueTo);
    m_ampsAxis = zoomedValueAxis(all, &SeriesColumn::amps, kMinAmpsRange, 1.0, maxValueTicks,
                                 m_valueFrom, m_valueTo);
    m_wattsAxis = zoomedValueAxis(all, &SeriesColumn::watts, kMinPowerRange, 10.0, maxValueTicks,
                                  m_valueFrom, m_valueTo);

    const int left = pad + widestLabel(metrics, m_voltsAxis) + pad + kTickLength;
    int right = kTickLength + pad + widestLabel(metrics, m_ampsAxis) + pad;
    if (m_showPower) {
        right += kTickLength + pad + widestLabel(metrics, m_wattsAxis) + pad;
    }
    m_plot = QRect(left, top, std::max(0, width() - left - right), plotHeight);

    const int labelRoom =
        metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 2 * metrics.averageCharWidth();
    m_timeAxis = timeTicks(t0, t1, std::max(2, m_plot.width() / labelRoom));
    m_columns = m_series->columns(t0, t1, m_plot.width());
}

QRect StripChart::valueRect() const {
    const int margin =
        std::max(kMinMarginPixels, static_cast<int>(std::lround(m_plot.height() * kValueMargin)));
    // The mode band keeps the bottom margin clear of the lowest value too.
    const int bottom = std::max(margin, kModeBandHeight + 2);
    return m_plot.adjusted(0, margin, 0, -bottom);
}

int StripChart::rowOf(double value, const AxisTicks& axis) const {
    const QRect values = valueRect();
    const double fraction = (axis.hi - value) / (axis.hi - axis.lo);
    // Far-off values (the line in from before the window, values beyond a zoomed range) are held
    // near the plot, where the clip cuts them, instead of overflowing the pixel coordinates.
    const double row = std::clamp(fraction, -1.0, 2.0) * (values.height() - 1);
    return values.top() + static_cast<int>(std::lround(row));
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
    if (m_showPower) {
        // Right of the current's labels, in the trace's colour.
        const int x =
            m_plot.right() + 1 + kTickLength + pad + widestLabel(metrics, m_ampsAxis) + pad;
        painter.setPen(wattsColor());
        for (qsizetype i = 0; i < m_wattsAxis.values.size(); ++i) {
            const int y = rowOf(m_wattsAxis.values[i], m_wattsAxis);
            painter.drawLine(x, y, x + kTickLength, y);
            const QString& label = m_wattsAxis.labels[i];
            const int textTop =
                std::clamp(y - metrics.height() / 2, 0, std::max(0, height() - metrics.height()));
            painter.drawText(QRect(x + kTickLength + pad, textTop, metrics.horizontalAdvance(label),
                                   metrics.height()),
                             Qt::AlignCenter, label);
        }
        painter.setPen(QPen(text, 1));
    }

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
    const int ampsLeft = x;
    x += kLegendLineLength + pad;
    painter.setPen(text);
    painter.drawText(QRect(x, textTop, ampsWidth, metrics.height()), Qt::AlignCenter, amps);

    if (m_showPower) {
        const QString watts = QStringLiteral("Power (W)");
        const int wattsWidth = metrics.horizontalAdvance(watts);
        x = ampsLeft - 3 * pad - wattsWidth - pad - kLegendLineLength;
        painter.setPen(QPen(wattsColor(), kPenWidth, Qt::SolidLine, Qt::SquareCap));
        painter.drawLine(x, lineY, x + kLegendLineLength, lineY);
        x += kLegendLineLength + pad;
        painter.setPen(text);
        painter.drawText(QRect(x, textTop, wattsWidth, metrics.height()), Qt::AlignCenter, watts);
    }
}

void StripChart::drawModes(QPainter& painter) const {
    // A band along the bottom: green where the output was in CV, red in CC, grey while off. A
    // column that holds both shows CC, the one an operator looks for.
    // Between the columns of two joined readings the band keeps the earlier one's colour, as the
    // trace joins them; across a break it stays empty.
    const auto& columns = m_columns.columns;
    const int top = m_plot.bottom() - kModeBandHeight + 1;
    const QColor off = palette().color(QPalette::Mid);
    int from = -1; // where the last coloured stretch began
    QColor last;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SeriesColumn& column = columns[i];
        if (!column.hasData) {
            continue;
        }
        const int x = static_cast<int>(i);
        if (from >= 0 && column.joinsPrevious) {
            painter.fillRect(m_plot.left() + from, top, x - from, kModeBandHeight, last);
        } else if (from >= 0) {
            painter.fillRect(m_plot.left() + from, top, 1, kModeBandHeight, last);
        }
        from = -1;
        if (column.modes == 0) {
            continue;
        }
        last = (column.modes & modeBit(SupplyMode::ConstantCurrent)) != 0   ? ccColor()
               : (column.modes & modeBit(SupplyMode::ConstantVoltage)) != 0 ? cvColor()
                                                                            : off;
        from = x;
    }
    if (from >= 0) {
        painter.fillRect(m_plot.left() + from, top, 1, kModeBandHeight, last);
    }
}

void StripChart::drawMarkers(QPainter& painter) const {
    const QFontMetrics metrics(font());
    const QColor text = palette().color(QPalette::Text);
    for (const PlotMarker& marker : m_markers) {
        if (marker.seconds < m_timeAxis.lo || marker.seconds > m_timeAxis.hi) {
            continue;
        }
        const int x = columnAt(marker.seconds);
        painter.setPen(QPen(text, 1, Qt::DotLine));
        painter.drawLine(x, m_plot.top(), x, m_plot.bottom());
        painter.setPen(text);
        const QString note = metrics.elidedText(marker.note, Qt::ElideRight, m_plot.width() / 3);
        painter.drawText(
            QRect(x + 3, m_plot.top() + 2, metrics.horizontalAdvance(note) + 1, metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, note);
    }
}

void StripChart::drawSetpoint(QPainter& painter, Setpoint setpoint, const AxisTicks& axis,
                              const QColor& color) const {
    if (m_setpoints == nullptr || m_series->empty()) {
        return;
    }
    const auto stretches =
        m_setpoints->stretches(setpoint, m_timeAxis.lo, m_timeAxis.hi, m_series->newestSeconds());
    // Thin and dotted: a level the trace is held to, not a reading.
    painter.setPen(QPen(color, 1, Qt::DotLine));
    const SetpointStretch* previous = nullptr;
    for (const SetpointStretch& stretch : stretches) {
        const int y = rowOf(stretch.value, axis);
        const QPoint start(columnAt(stretch.from), y);
        const QPoint end(std::max(start.x(), columnAt(stretch.to)), y);
        // A change joins the old level to the new one, as the output was told to step; after a
        // stretch of unknown value the new level starts on its own.
        if (previous != nullptr && previous->to == stretch.from) {
            painter.drawLine(QPoint(start.x(), rowOf(previous->value, axis)), start);
        }
        painter.drawLine(start, end);
        previous = &stretch;
    }
}

void StripChart::drawCursor(QPainter& painter) const {
    const QColor text = palette().color(QPalette::Text);
    if (m_reference && *m_reference >= m_timeAxis.lo && *m_reference <= m_timeAxis.hi) {
        const int x = columnAt(*m_reference);
        painter.setPen(QPen(text, 1, Qt::DashLine));
        painter.drawLine(x, m_plot.top(), x, m_plot.bottom());
    }
    const auto reading = cursorReading();
    if (!reading) {
        return;
    }
    painter.setPen(QPen(text, 1));
    painter.drawLine(*m_cursorX, m_plot.top(), *m_cursorX, m_plot.bottom());
    const QFontMetrics metrics(font());
    const int pad = std::max(2, metrics.height() / 4);
    const QString lines =
        reading->delta ? reading->text + QLatin1Char('\n') + reading->deltaText : reading->text;
    const int boxWidth = std::max(metrics.horizontalAdvance(reading->text),
                                  metrics.horizontalAdvance(reading->deltaText)) +
                         2 * pad;
    const int boxHeight = metrics.height() * (reading->delta ? 2 : 1) + pad;
    // Beside the cursor, on the side with room, just below the top of the plot.
    int left = *m_cursorX + 2 * pad;
    if (left + boxWidth > m_plot.right()) {
        left = std::max(m_plot.left(), *m_cursorX - 2 * pad - boxWidth);
    }
    const QRect box(left, m_plot.top() + metrics.height() + 2 * pad, boxWidth, boxHeight);
    painter.fillRect(box, palette().color(QPalette::ToolTipBase));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(box, Qt::AlignCenter, lines);
}
