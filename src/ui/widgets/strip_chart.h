#pragma once

#include "core/monitor/reading_series.h"
#include "core/monitor/setpoint_track.h"
#include "core/text/local_time.h"
#include "ui/widgets/axis_ticks.h"
#include "ui/widgets/plot_readout.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAction;
class QPainter;

// A marker on the plot: a moment of the run and a short note ("step 3", the operator's words).
struct PlotMarker {
    double seconds = 0.0;
    QString note;
};

// The Monitor tab's plot: the output's V (left axis, solid line), I (right axis, dashed line)
// and, on demand, P (a thin line on an axis of its own, right of I's) from a ReadingSeries against
// the time since the run began. Each pixel column draws the extremes of the readings it covers, so
// a spike stays visible at any zoom, and the trace joins one column to the next except across a
// break, which stays empty. A band along the bottom shows the mode (CV, CC, off) where it is
// known, and markers are upright lines with their note. Where the program knows what the output
// was set to (SetpointTrack), VSET and ISET are thin dotted steps in the colours of V and I. The
// value axes scale to what the window shows, on round ticks, inside a margin of the plot's height
// so that a plateau at the top or bottom of the range never lies on the frame.
//
// Live, the window follows the newest reading: the last minute, ten minutes or hour (the axis
// starts at zero until the run is that long), or the whole run (setTimeSpan(), or the context
// menu). Exploring leaves live: the wheel zooms the time around the mouse (with Shift, the values),
// a drag pans, and the keys do the same without a mouse: + and - zoom the time (with Ctrl, the
// values), Left and Right pan the time, Up and Down the values, Home (or "Live") goes back to
// following the newest reading. The cursor follows the mouse and reads out the time since the
// start and on the wall clock, V, I, P and the mode of the reading nearest to it, and the
// setpoints then where they are known. A double-click (or R at the cursor, or the context menu)
// pins a reference cursor; the readout then also gives the differences from it to the cursor
// (time, V, I, P) and the energy and charge delivered between the two. Esc removes it.
//
// The chart only reads the series, when it paints. The owner appends readings on the UI thread
// and calls seriesChanged(); the chart repaints at most once a frame however often it is told.
class StripChart : public QWidget {
    Q_OBJECT
public:
    enum class TimeSpan { LastMinute, LastTenMinutes, LastHour, WholeRun };

    using CursorDelta = PlotDelta;

    // What the cursor reads at a moment.
    struct CursorReading {
        double seconds = 0.0; // since the run began
        std::optional<WallTime> wallTime;
        std::optional<SeriesPoint> point; // the reading nearest to it
        std::optional<float> voltsSet;    // VSET and ISET then, where known
        std::optional<float> ampsSet;
        QString text;                     // as drawn: "0:12.3  14:03:07  12.00 V 2.000 A ..."
        std::optional<CursorDelta> delta; // with a reference cursor
        QString deltaText;                // its line: "Δt 0:12.3  ΔV +1.20 V ... 0.0123 Wh ..."
    };

    explicit StripChart(const ReadingSeries& series, QWidget* parent = nullptr);

    // Another series to draw (a replayed recording, or back to the live one); the view goes back
    // to live.
    void setSeries(const ReadingSeries& series);
    const ReadingSeries& series() const { return *m_series; }

    TimeSpan timeSpan() const { return m_span; }
    void setTimeSpan(TimeSpan span);
    // The span's caption in the context menu: "Last minute", ..., "Whole run".
    static QString timeSpanText(TimeSpan span);
    // The context menu's choices, one per TimeSpan in order; triggering one picks its span.
    QList<QAction*> timeSpanActions() const { return m_spanActions; }

    // The series changed (readings added, a break, cleared).
    void seriesChanged();

    // Following the newest reading, or showing a window the operator chose.
    bool isLive() const { return m_live; }
    void goLive();
    // Shows [t0, t1] (seconds since the run began) and leaves live.
    void showWindow(double t0, double t1);
    // Zooms the time (factor < 1: in) around a moment; the values (factor < 1: in) around a
    // fraction of the plot's height from its bottom.
    void zoomTime(double factor, double around);
    void zoomValues(double factor, double aroundFraction);
    // Moves the window by a fraction of its width (positive: later), the values by a fraction of
    // their height (positive: up).
    void panTime(double fraction);
    void panValues(double fraction);
    // The part of the automatic value range shown: 0..1 unless zoomed.
    double valueFrom() const { return m_valueFrom; }
    double valueTo() const { return m_valueTo; }

    bool showsPower() const { return m_showPower; }
    void setShowPower(bool show);

    // What the setpoints were over the run shown, or none (a replayed file). It must outlive the
    // chart or be unset; the owner calls seriesChanged() when it changes.
    void setSetpoints(const SetpointTrack* track);
    const SetpointTrack* setpoints() const { return m_setpoints; }

    void setMarkers(const QList<PlotMarker>& markers);
    const QList<PlotMarker>& markers() const { return m_markers; }

    // The wall time at the run's second 0, for the cursor's wall clock; none: not shown.
    void setWallOrigin(std::optional<WallTime> origin);
    // The cursor at pixel column x of the widget (as the mouse puts it); none hides it.
    void setCursorAt(std::optional<int> x);
    std::optional<CursorReading> cursorReading() const;
    // The reference cursor, seconds since the run began; none removes it.
    void setReference(std::optional<double> seconds);
    std::optional<double> reference() const { return m_reference; }
    // The time at a pixel column of the widget, as the last paint laid the plot out.
    double secondsAt(int x) const;
    int columnAt(double seconds) const;

    // The plot drawn into an image of this size, as it is shown now.
    QImage image(const QSize& size);
    bool exportPng(const QString& path, const QSize& size);

    // What the last paint drew: the plot area (series column i in pixel column left() + i), the
    // time window and the ranges of the axes.
    QRect plotRect() const { return m_plot; }
    const AxisTicks& timeAxis() const { return m_timeAxis; }
    const AxisTicks& voltsAxis() const { return m_voltsAxis; }
    const AxisTicks& ampsAxis() const { return m_ampsAxis; }
    const AxisTicks& wattsAxis() const { return m_wattsAxis; }
    // Where an axis's range lies: the plot's height less a margin at the top and the bottom.
    QRect valueRect() const;
    int rowOf(double value, const AxisTicks& axis) const;

    // The traces' colours: apart in hue and in lightness, so a grey print still tells them apart
    // (the dashes do too).
    static QColor voltsColor();
    static QColor ampsColor();
    static QColor wattsColor();
    static QColor cvColor();
    static QColor ccColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void timeSpanChanged(StripChart::TimeSpan span);
    void liveChanged(bool live);
    // The operator asked for the plot as an image (context menu).
    void exportRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Trace {
        SeriesSpan SeriesColumn::*span;
        float SeriesPoint::*leadValue;
        const AxisTicks* axis;
        QColor color;
        bool dashed;
    };

    void layOut();
    void liveWindow(double& t0, double& t1) const;
    void leaveLive();
    void paintOn(QPainter& painter);
    void drawGrid(QPainter& painter) const;
    void drawTrace(QPainter& painter, const Trace& trace) const;
    void drawModes(QPainter& painter) const;
    void drawMarkers(QPainter& painter) const;
    void drawSetpoint(QPainter& painter, Setpoint setpoint, const AxisTicks& axis,
                      const QColor& color) const;
    void drawCursor(QPainter& painter) const;
    void drawAxes(QPainter& painter) const;
    void drawLegend(QPainter& painter) const;

    const ReadingSeries* m_series;
    const SetpointTrack* m_setpoints = nullptr;
    TimeSpan m_span = TimeSpan::LastTenMinutes;
    QList<QAction*> m_spanActions;
    QAction* m_liveAction = nullptr;
    QAction* m_powerAction = nullptr;
    QTimer m_frame;

    bool m_live = true;
    double m_viewT0 = 0.0;
    double m_viewT1 = 60.0;
    double m_valueFrom = 0.0;
    double m_valueTo = 1.0;
    bool m_showPower = false;
    QList<PlotMarker> m_markers;
    std::optional<WallTime> m_wallOrigin;
    std::optional<int> m_cursorX;
    // Where the mouse last was on the plot, for the context menu's "Reference cursor here".
    std::optional<int> m_lastCursorX;
    std::optional<double> m_reference;
    std::optional<QPoint> m_dragFrom;
    double m_dragT0 = 0.0;
    double m_dragValueFrom = 0.0;

    QRect m_plot;
    AxisTicks m_timeAxis;
    AxisTicks m_voltsAxis;
    AxisTicks m_ampsAxis;
    AxisTicks m_wattsAxis;
    SeriesColumns m_columns;
};
