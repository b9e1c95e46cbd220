#pragma once

#include "core/monitor/reading_series.h"
#include "ui/widgets/axis_ticks.h"

#include <QColor>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QAction;
class QPainter;

// The Monitor tab's live plot: the output's V (left axis, solid line) and I (right axis, dashed
// line) from a ReadingSeries against the time since the run began. Each pixel column draws the
// extremes of the readings it covers, so a spike stays visible at any zoom, and the trace joins
// one column to the next except across a break, which stays empty. Both value axes scale to what
// the window shows, on round ticks. The window follows the newest reading: the last minute, ten
// minutes or hour (the axis starts at zero until the run is that long), or the whole run; the
// operator picks it from the context menu, the owner with setTimeSpan().
//
// The chart only reads the series, when it paints. The owner appends readings on the UI thread
// and calls seriesChanged(); the chart repaints at most once a frame however often it is told.
class StripChart : public QWidget {
    Q_OBJECT
public:
    enum class TimeSpan { LastMinute, LastTenMinutes, LastHour, WholeRun };

    explicit StripChart(const ReadingSeries& series, QWidget* parent = nullptr);

    TimeSpan timeSpan() const { return m_span; }
    void setTimeSpan(TimeSpan span);
    // The span's caption in the context menu: "Last minute", ..., "Whole run".
    static QString timeSpanText(TimeSpan span);
    // The context menu's choices, one per TimeSpan in order; triggering one picks its span.
    QList<QAction*> timeSpanActions() const { return m_spanActions; }

    // The series changed (readings added, a break, cleared).
    void seriesChanged();

    // What the last paint drew: the plot area (series column i in pixel column left() + i), the
    // time window and the ranges of the axes.
    QRect plotRect() const { return m_plot; }
    const AxisTicks& timeAxis() const { return m_timeAxis; }
    const AxisTicks& voltsAxis() const { return m_voltsAxis; }
    const AxisTicks& ampsAxis() const { return m_ampsAxis; }

    // The traces' colours: apart in hue and in lightness, so a grey print still tells them apart
    // (the dashes do too).
    static QColor voltsColor();
    static QColor ampsColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void timeSpanChanged(StripChart::TimeSpan span);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Trace {
        SeriesSpan SeriesColumn::*span;
        float SeriesPoint::*leadValue;
        const AxisTicks* axis;
        QColor color;
        bool dashed;
    };

    void layOut();
    int rowOf(double value, const AxisTicks& axis) const;
    void drawGrid(QPainter& painter) const;
    void drawTrace(QPainter& painter, const Trace& trace) const;
    void drawAxes(QPainter& painter) const;
    void drawLegend(QPainter& painter) const;

    const ReadingSeries& m_series;
    TimeSpan m_span = TimeSpan::LastTenMinutes;
    QList<QAction*> m_spanActions;
    QTimer m_frame;

    QRect m_plot;
    AxisTicks m_timeAxis;
    AxisTicks m_voltsAxis;
    AxisTicks m_ampsAxis;
    SeriesColumns m_columns;
};
