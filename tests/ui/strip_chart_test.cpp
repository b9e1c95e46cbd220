// The plot drawn into an image: where the traces land, spikes, gaps, plateaus inside the frame,
// the axes' ticks and labels, the time window, repainting no more than once a frame; exploring it:
// the cursor's readout at a known point, zoom and pan by wheel and keys and back to live, the
// power trace and the mode band, markers, and a PNG of the asked size.

#include "ui/widgets/axis_ticks.h"
#include "ui/widgets/strip_chart.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 320;

// One reading every 0.1 s over [from, to), values from the functions.
void fill(ReadingSeries& series, double from, double to, const std::function<double(double)>& volts,
          const std::function<double(double)>& amps) {
    for (long long k = std::llround(from * 10); k < std::llround(to * 10); ++k) {
        const double t = k / 10.0;
        QVERIFY(series.append(t, volts(t), amps(t)));
    }
}

QImage render(StripChart& chart) {
    chart.resize(kWidth, kHeight);
    QImage image(chart.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    chart.render(&image);
    return image;
}

// The rows of pixel column x inside the plot that have exactly the colour.
QList<int> rowsWith(const QImage& image, const QRect& plot, int x, const QColor& color) {
    QList<int> rows;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        if (image.pixelColor(x, y) == color) {
            rows.append(y);
        }
    }
    return rows;
}

// Where a value must be drawn, from the rectangle of the value range and the axis's range alone.
double expectedRow(const QRect& values, const AxisTicks& axis, double value) {
    return values.top() + (axis.hi - value) / (axis.hi - axis.lo) * (values.height() - 1);
}

// The pixel column of a time in the window.
int columnOf(const StripChart& chart, double t) {
    const AxisTicks& time = chart.timeAxis();
    return chart.plotRect().left() +
           static_cast<int>((t - time.lo) / (time.hi - time.lo) * chart.plotRect().width());
}

bool near(const QList<int>& rows, double row) {
    for (int y : rows) {
        if (std::abs(y - row) > 1.0) {
            return false;
        }
    }
    return !rows.isEmpty();
}

} // namespace

class StripChartTest : public QObject {
    Q_OBJECT
private slots:
    void steadyValuesDrawLevelLines() {
        // Voltage steady at 12 V; current 1 A for half the minute, then 2 A.
        ReadingSeries series;
        fill(
            series, 0, 60, [](double) { return 12.0; },
            [](double t) { return t < 30 ? 1.0 : 2.0; });
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        const QImage image = render(chart);
        const QRect plot = chart.plotRect();
        QVERIFY(plot.width() > kWidth / 2 && plot.height() > kHeight / 2);
        QCOMPARE(chart.accessibleName(), QStringLiteral("Voltage and current plot"));

        const double voltsRow = expectedRow(chart.valueRect(), chart.voltsAxis(), 12.0);
        const double lowAmpsRow = expectedRow(chart.valueRect(), chart.ampsAxis(), 1.0);
        const double highAmpsRow = expectedRow(chart.valueRect(), chart.ampsAxis(), 2.0);
        QVERIFY(highAmpsRow < voltsRow - 5 && voltsRow < lowAmpsRow - 5);
        const int stepColumn = columnOf(chart, 30.0);
        int dashes = 0;
        for (int x = plot.left() + 2; x < plot.right() - 2; ++x) {
            QVERIFY2(near(rowsWith(image, plot, x, StripChart::voltsColor()), voltsRow),
                     qPrintable(QStringLiteral("column %1").arg(x)));
            const QList<int> amps = rowsWith(image, plot, x, StripChart::ampsColor());
            // The step's rise is two pixels wide, like the pen, and may start a column early.
            if (std::abs(x - stepColumn) > 2 && !amps.isEmpty()) {
                ++dashes;
                QVERIFY2(near(amps, x < stepColumn ? lowAmpsRow : highAmpsRow),
                         qPrintable(QStringLiteral("column %1").arg(x)));
            }
        }
        // The current is dashed: drawn along much of the plot, not all of it.
        QVERIFY(dashes > plot.width() / 3 && dashes < plot.width() * 9 / 10);
    }

    void oneReadingSpikesReachTheirRow_data() {
        QTest::addColumn<bool>("volts");
        QTest::newRow("voltage spike") << true;
        QTest::newRow("current spike (dashed)") << false;
    }
    void oneReadingSpikesReachTheirRow() {
        QFETCH(bool, volts);
        // Ten minutes in 600-odd columns: about ten readings per column, one of them the spike.
        const double spikeAt = 300.3;
        ReadingSeries series;
        const auto steadyOrSpike = [spikeAt](double steady, double spike) {
            return [=](double t) { return std::abs(t - spikeAt) < 0.05 ? spike : steady; };
        };
        fill(series, 0, 600, volts ? steadyOrSpike(5.0, 9.0) : steadyOrSpike(5.0, 5.0),
             volts ? steadyOrSpike(0.5, 0.5) : steadyOrSpike(0.5, 0.9));
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastTenMinutes);
        const QImage image = render(chart);
        const QRect plot = chart.plotRect();
        const AxisTicks& axis = volts ? chart.voltsAxis() : chart.ampsAxis();
        const QColor color = volts ? StripChart::voltsColor() : StripChart::ampsColor();
        const double spikeRow = expectedRow(chart.valueRect(), axis, volts ? 9.0 : 0.9);
        const double steadyRow = expectedRow(chart.valueRect(), axis, volts ? 5.0 : 0.5);
        QVERIFY(steadyRow - spikeRow > plot.height() / 2);

        const int spikeColumn = columnOf(chart, spikeAt);
        bool reached = false;
        for (int x = spikeColumn - 1; x <= spikeColumn + 1; ++x) {
            const QList<int> rows = rowsWith(image, plot, x, color);
            reached = reached || (!rows.isEmpty() && std::abs(rows.first() - spikeRow) <= 1.0);
        }
        QVERIFY(reached);
        // Elsewhere the trace stays on its steady row.
        for (int x = plot.left(); x <= plot.right(); ++x) {
            if (std::abs(x - spikeColumn) > 2) {
                for (int y : rowsWith(image, plot, x, color)) {
                    QVERIFY2(std::abs(y - steadyRow) <= 1.0,
                             qPrintable(QStringLiteral("column %1 row %2").arg(x).arg(y)));
                }
            }
        }
    }

    void nothingIsDrawnInAGap() {
        ReadingSeries series;
        const auto ramp = [](double t) { return 10.0 + t / 10.0; };
        const auto amps = [](double t) { return 1.0 + t / 100.0; };
        fill(series, 0, 20, ramp, amps);
        series.breakTrace();
        fill(series, 40, 60, ramp, amps);
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        const QImage image = render(chart);
        const QRect plot = chart.plotRect();

        for (int x = plot.left(); x <= plot.right(); ++x) {
            const bool volts = !rowsWith(image, plot, x, StripChart::voltsColor()).isEmpty();
            const bool current = !rowsWith(image, plot, x, StripChart::ampsColor()).isEmpty();
            if (x > columnOf(chart, 20.0) + 1 && x < columnOf(chart, 40.0) - 1) {
                QVERIFY2(!volts && !current, qPrintable(QStringLiteral("column %1").arg(x)));
            } else if (x < columnOf(chart, 19.0) || x > columnOf(chart, 41.0)) {
                QVERIFY2(volts, qPrintable(QStringLiteral("column %1").arg(x)));
            }
        }
    }

    void theWindowFollowsTheNewestReading_data() {
        QTest::addColumn<int>("span");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        // Whether the window reaches back to the first 500 s: the voltage axis scales to what
        // the window shows.
        QTest::addColumn<bool>("showsTheStart");
        QTest::newRow("last minute")
            << int(StripChart::TimeSpan::LastMinute) << 539.9 << 599.9 << false;
        QTest::newRow("last 10 minutes, run just shorter")
            << int(StripChart::TimeSpan::LastTenMinutes) << 0.0 << 600.0 << true;
        QTest::newRow("last hour, run shorter")
            << int(StripChart::TimeSpan::LastHour) << 0.0 << 3600.0 << true;
        QTest::newRow("whole run") << int(StripChart::TimeSpan::WholeRun) << 0.0 << 599.9 << true;
    }
    void theWindowFollowsTheNewestReading() {
        QFETCH(int, span);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(bool, showsTheStart);
        // 1 V for the first 500 s, 20 V after.
        ReadingSeries series;
        fill(
            series, 0, 600, [](double t) { return t < 500 ? 1.0 : 20.0; },
            [](double) { return 0.5; });
        StripChart chart(series);
        QSignalSpy changed(&chart, &StripChart::timeSpanChanged);
        // The operator's way: the context menu's action.
        chart.timeSpanActions().at(span)->trigger();
        QCOMPARE(int(chart.timeSpan()), span);
        QCOMPARE(changed.size(), span == int(StripChart::TimeSpan::LastTenMinutes) ? 0 : 1);
        QVERIFY(chart.timeSpanActions().at(span)->isChecked());
        render(chart);
        QVERIFY(std::abs(chart.timeAxis().lo - lo) < 1e-6);
        QVERIFY(std::abs(chart.timeAxis().hi - hi) < 1e-6);
        QCOMPARE(chart.voltsAxis().lo <= 1.0, showsTheStart);
        QVERIFY(chart.voltsAxis().lo > (showsTheStart ? -1.0 : 19.0));
        QVERIFY(chart.voltsAxis().hi >= 20.0);
    }

    void valueTicks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("maxTicks");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("0..10 in 6")
            << 0.0 << 10.0 << 6 << QStringList{"0", "2", "4", "6", "8", "10"};
        QTest::newRow("0..10 in 11")
            << 0.0 << 10.0 << 11
            << QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        QTest::newRow("widened to round ends")
            << 0.1 << 0.97 << 5 << QStringList{"0.0", "0.5", "1.0"};
        QTest::newRow("narrow around 12 V")
            << 11.95 << 12.05 << 5 << QStringList{"11.95", "12.00", "12.05"};
        QTest::newRow("milliamps")
            << 0.0012 << 0.0047 << 5 << QStringList{"0.001", "0.002", "0.003", "0.004", "0.005"};
        QTest::newRow("whole range of the supply")
            << 0.0 << 62.0 << 5 << QStringList{"0", "20", "40", "60", "80"};
        QTest::newRow("below zero") << -3.2 << 1.1 << 6 << QStringList{"-4", "-2", "0", "2"};
        QTest::newRow("zero without a sign")
            << -0.04 << 0.04 << 3 << QStringList{"-0.05", "0.00", "0.05"};
        QTest::newRow("one value") << 5.0 << 5.0 << 5 << QStringList{"4.5", "5.0", "5.5"};
    }
    void valueTicks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, maxTicks);
        QFETCH(QStringList, labels);
        const AxisTicks ticks = ::valueTicks(lo, hi, maxTicks);
        QCOMPARE(ticks.labels, labels);
        QCOMPARE(ticks.values.size(), labels.size());
        // The ends are whole steps; one computed a hair inside the range is the same mark.
        QVERIFY(ticks.lo <= lo + 1e-9 * ticks.step && ticks.hi >= hi - 1e-9 * ticks.step);
        QCOMPARE(ticks.values.first(), ticks.lo);
        QCOMPARE(ticks.values.last(), ticks.hi);
    }

    void timeTicks_data() {
        QTest::addColumn<double>("t0");
        QTest::addColumn<double>("t1");
        QTest::addColumn<int>("maxTicks");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("first minute")
            << 0.0 << 60.0 << 7
            << QStringList{"0:00", "0:10", "0:20", "0:30", "0:40", "0:50", "1:00"};
        QTest::newRow("tenth minute")
            << 540.0 << 600.0 << 5 << QStringList{"9:00", "9:15", "9:30", "9:45", "10:00"};
        QTest::newRow("ten minutes off the grid")
            << 123.4 << 723.4 << 6 << QStringList{"4:00", "6:00", "8:00", "10:00", "12:00"};
        QTest::newRow("into the second hour")
            << 1800.0 << 5400.0 << 5
            << QStringList{"0:30:00", "0:45:00", "1:00:00", "1:15:00", "1:30:00"};
        QTest::newRow("a day") << 0.0 << 86400.0 << 7
                               << QStringList{"0:00:00", "6:00:00", "12:00:00", "18:00:00",
                                              "24:00:00"};
        QTest::newRow("a week") << 0.0 << 604800.0 << 4
                                << QStringList{"0:00:00", "48:00:00", "96:00:00", "144:00:00"};
    }
    void timeTicks() {
        QFETCH(double, t0);
        QFETCH(double, t1);
        QFETCH(int, maxTicks);
        QFETCH(QStringList, labels);
        const AxisTicks ticks = ::timeTicks(t0, t1, maxTicks);
        QCOMPARE(ticks.labels, labels);
        QCOMPARE(ticks.lo, t0);
        QCOMPARE(ticks.hi, t1);
    }

    // A CV plateau at the top of the voltage range and a CC plateau at the top of the current's
    // lie inside the frame, clear of it, as do the low plateaus at the bottom.
    void plateausLieInsideTheFrame() {
        ReadingSeries series;
        // 12 V at 1.2 A (CV), then the load steps and the supply holds 2 A at 4 V (CC).
        fill(
            series, 0, 60, [](double t) { return t < 30 ? 12.0 : 4.0; },
            [](double t) { return t < 30 ? 1.2 : 2.0; });
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        const QImage image = render(chart);
        const QRect plot = chart.plotRect();
        QCOMPARE(chart.voltsAxis().hi, 12.0);
        QCOMPARE(chart.ampsAxis().hi, 2.0);
        for (int x = plot.left() + 2; x <= plot.right() - 2; ++x) {
            for (const QColor& color : {StripChart::voltsColor(), StripChart::ampsColor()}) {
                for (int y : rowsWith(image, plot, x, color)) {
                    QVERIFY2(y >= plot.top() + 3 && y <= plot.bottom() - 3,
                             qPrintable(QStringLiteral("column %1 row %2, plot rows %3..%4")
                                            .arg(x)
                                            .arg(y)
                                            .arg(plot.top())
                                            .arg(plot.bottom())));
                }
            }
        }
        // Both plateaus are drawn, at their rows.
        const int cv = columnOf(chart, 15.0);
        const int cc = columnOf(chart, 45.0);
        QVERIFY(near(rowsWith(image, plot, cv, StripChart::voltsColor()),
                     expectedRow(chart.valueRect(), chart.voltsAxis(), 12.0)));
        QVERIFY(!rowsWith(image, plot, cc, StripChart::ampsColor()).isEmpty() ||
                !rowsWith(image, plot, cc + 4, StripChart::ampsColor()).isEmpty());
    }

    // The cursor at a known moment reads that moment's reading, its time since the start and on
    // the wall clock; across a gap it reads no value.
    void cursorReadsTheReadingAtTheMouse() {
        ReadingSeries series;
        for (int k = 0; k < 600; ++k) {
            const double t = k / 10.0;
            // Each second its own voltage, so a reading a second off would show.
            const double volts = 1.0 + std::floor(t);
            const SupplyMode mode =
                t < 30 ? SupplyMode::ConstantVoltage : SupplyMode::ConstantCurrent;
            if (t < 40 || t >= 50) {
                QVERIFY(series.append(t, volts, 0.5, volts * 0.5, mode));
            } else if (t < 40.05) {
                series.breakTrace();
            }
        }
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        const WallTime origin{std::chrono::seconds(1714572187)};
        chart.setWallOrigin(origin);
        chart.resize(1200, 400);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QVERIFY(!chart.cursorReading().has_value());

        const QRect plot = chart.plotRect();
        const int x = columnOf(chart, 25.55);
        QTest::mouseMove(&chart, QPoint(x, plot.center().y()));
        QTRY_VERIFY(chart.cursorReading().has_value());
        const StripChart::CursorReading reading = *chart.cursorReading();
        const double perColumn = 60.0 / plot.width();
        QVERIFY(std::abs(reading.seconds - 25.55) <= perColumn);
        QVERIFY(reading.point.has_value());
        QVERIFY(std::abs(reading.point->seconds - reading.seconds) <= 0.05 + 1e-9);
        QCOMPARE(reading.point->volts, 26.0F);
        QCOMPARE(reading.point->watts, 13.0F);
        QVERIFY(reading.wallTime.has_value());
        const LocalTime wall = localTimeOf(origin + std::chrono::seconds(25));
        const QString clock = QStringLiteral("%1:%2:%3")
                                  .arg(wall.hour, 2, 10, QLatin1Char('0'))
                                  .arg(wall.minute, 2, 10, QLatin1Char('0'))
                                  .arg(wall.second, 2, 10, QLatin1Char('0'));
        QVERIFY2(reading.text.startsWith(QStringLiteral("0:25.")) && reading.text.contains(clock) &&
                     reading.text.contains(QStringLiteral("26.00 V  0.500 A  13.00 W  CV")),
                 qPrintable(reading.text));
        // The line is drawn where the mouse is.
        QImage image(chart.size(), QImage::Format_RGB32);
        chart.render(&image);
        const QColor line = chart.palette().color(QPalette::Text);
        int marked = 0;
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            marked += image.pixelColor(x, y) == line ? 1 : 0;
        }
        QVERIFY2(marked > plot.height() / 2, qPrintable(QString::number(marked)));

        QTest::mouseMove(&chart, QPoint(columnOf(chart, 45.0), plot.center().y()));
        QTRY_VERIFY(chart.cursorReading() && std::abs(chart.cursorReading()->seconds - 45) < 1);
        QVERIFY(!chart.cursorReading()->point.has_value());
        QVERIFY(chart.cursorReading()->text.endsWith(QStringLiteral("no reading")));
    }

    // The wheel and the keys zoom and pan, and leave live; Home (or "Live") follows the newest
    // reading again.
    void zoomPanAndBackToLive() {
        ReadingSeries series;
        fill(
            series, 0, 600, [](double t) { return 10.0 + t / 100.0; }, [](double) { return 1.0; });
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        chart.resize(kWidth, kHeight);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QSignalSpy live(&chart, &StripChart::liveChanged);
        render(chart);
        QVERIFY(chart.isLive());
        QCOMPARE(chart.timeAxis().lo, 539.9);

        // One notch up at the plot's middle: 80 % of the minute, around the same moment.
        const QRect plot = chart.plotRect();
        const QPoint middle = plot.center();
        const double at = chart.secondsAt(middle.x());
        QWheelEvent wheel(middle, chart.mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &wheel);
        QVERIFY(!chart.isLive());
        QCOMPARE(live.size(), 1);
        render(chart);
        QCOMPARE(chart.timeAxis().hi - chart.timeAxis().lo, 48.0);
        QVERIFY(std::abs(chart.secondsAt(middle.x()) - at) < 0.2);

        // The keys: + zooms in again, Left pans a tenth back; new readings do not move it.
        chart.setFocus();
        QTest::keyClick(&chart, Qt::Key_Plus);
        render(chart);
        const double width = chart.timeAxis().hi - chart.timeAxis().lo;
        QVERIFY(std::abs(width - 38.4) < 1e-9);
        const double lo = chart.timeAxis().lo;
        QTest::keyClick(&chart, Qt::Key_Left);
        fill(
            series, 600, 700, [](double) { return 20.0; }, [](double) { return 1.0; });
        render(chart);
        QVERIFY(std::abs(chart.timeAxis().lo - (lo - width / 10)) < 1e-9);

        // Ctrl with + zooms the values: a narrower voltage range than the window's readings.
        const double fullRange = chart.voltsAxis().hi - chart.voltsAxis().lo;
        QTest::keyClick(&chart, Qt::Key_Plus, Qt::ControlModifier);
        QTest::keyClick(&chart, Qt::Key_Plus, Qt::ControlModifier);
        render(chart);
        QVERIFY(chart.valueTo() - chart.valueFrom() < 0.7);
        QVERIFY(chart.voltsAxis().hi - chart.voltsAxis().lo < fullRange);

        QTest::keyClick(&chart, Qt::Key_Home);
        QVERIFY(chart.isLive());
        QCOMPARE(live.size(), 2);
        render(chart);
        QVERIFY(std::abs(chart.timeAxis().lo - 639.9) < 1e-9);
        QCOMPARE(chart.valueFrom(), 0.0);
        QCOMPARE(chart.valueTo(), 1.0);

        // A drag pans by what the mouse moved.
        const double before = chart.timeAxis().lo;
        QTest::mousePress(&chart, Qt::LeftButton, {}, middle);
        QTest::mouseMove(&chart, middle + QPoint(plot.width() / 4, 0));
        QTest::mouseRelease(&chart, Qt::LeftButton, {}, middle + QPoint(plot.width() / 4, 0));
        render(chart);
        QVERIFY(!chart.isLive());
        QVERIFY(std::abs(chart.timeAxis().lo - (before - 15.0)) < 0.5);
    }

    // P on demand on an axis of its own, the mode as a band along the bottom, markers as lines.
    void powerModesAndMarkers() {
        ReadingSeries series;
        for (int k = 0; k < 600; ++k) {
            const double t = k / 10.0;
            const bool cc = t >= 30;
            series.append(t, cc ? 4.0 : 12.0, cc ? 2.0 : 1.2, cc ? 8.0 : 14.4,
                          cc ? SupplyMode::ConstantCurrent : SupplyMode::ConstantVoltage);
        }
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        const auto count = [](const QImage& image, const QColor& color) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    n += image.pixelColor(x, y) == color ? 1 : 0;
                }
            }
            return n;
        };
        QImage image = render(chart);
        QCOMPARE(count(image, StripChart::wattsColor()), 0);
        const QRect plot = chart.plotRect();
        const int band = plot.bottom() - 1;
        QCOMPARE(image.pixelColor(columnOf(chart, 10.0), band), StripChart::cvColor());
        QCOMPARE(image.pixelColor(columnOf(chart, 50.0), band), StripChart::ccColor());

        chart.setShowPower(true);
        chart.setMarkers({{20.0, QStringLiteral("step 2")}});
        image = render(chart);
        QVERIFY(count(image, StripChart::wattsColor()) > plot.width() / 2);
        QVERIFY(chart.wattsAxis().hi >= 14.4 && chart.wattsAxis().lo <= 8.0);
        // Room for the power's axis.
        QVERIFY(chart.plotRect().width() < plot.width());
        const int markerX = chart.columnAt(20.0);
        const QColor text = chart.palette().color(QPalette::Text);
        int dots = 0;
        for (int y = chart.plotRect().top(); y <= chart.plotRect().bottom(); ++y) {
            dots += image.pixelColor(markerX, y) == text ? 1 : 0;
        }
        QVERIFY2(dots > chart.plotRect().height() / 4, qPrintable(QString::number(dots)));
    }

    // With the output off the readings lie at 0; VSET and ISET still show where they were set,
    // and the axes reach them.
    void setpointsAsThinSteps() {
        ReadingSeries series;
        fill(
            series, 0, 60, [](double) { return 0.0; }, [](double) { return 0.0; });
        SetpointTrack track;
        track.set(Setpoint::Voltage, 0.0, 12.0F);
        track.set(Setpoint::Voltage, 30.0, 5.0F);
        track.set(Setpoint::Current, 0.0, 1.5F);
        StripChart chart(series);
        chart.setSetpoints(&track);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        const QImage image = render(chart);
        const QRect plot = chart.plotRect();
        QVERIFY(chart.voltsAxis().hi >= 12.0 && chart.ampsAxis().hi >= 1.5);

        // Dotted: of three neighbouring columns, one has the dot.
        const auto dotNear = [&](double t, const QColor& color, const AxisTicks& axis,
                                 double value) {
            const double row = expectedRow(chart.valueRect(), axis, value);
            for (int x = columnOf(chart, t); x <= columnOf(chart, t) + 2; ++x)
                for (int y : rowsWith(image, plot, x, color))
                    if (std::abs(y - row) <= 1.0)
                        return true;
            return false;
        };
        QVERIFY(dotNear(15.0, StripChart::voltsColor(), chart.voltsAxis(), 12.0));
        QVERIFY(!dotNear(45.0, StripChart::voltsColor(), chart.voltsAxis(), 12.0));
        QVERIFY(dotNear(45.0, StripChart::voltsColor(), chart.voltsAxis(), 5.0));
        QVERIFY(dotNear(45.0, StripChart::ampsColor(), chart.ampsAxis(), 1.5));
        // The step joins the two levels.
        QVERIFY(dotNear(30.0, StripChart::voltsColor(), chart.voltsAxis(), 8.5));

        chart.setCursorAt(columnOf(chart, 45.0));
        QVERIFY(chart.cursorReading().has_value());
        QCOMPARE(chart.cursorReading()->voltsSet, 5.0F);
        QCOMPARE(chart.cursorReading()->ampsSet, 1.5F);
        QVERIFY2(chart.cursorReading()->text.endsWith(QStringLiteral("set 5.00 V 1.500 A")),
                 qPrintable(chart.cursorReading()->text));

        // A replayed file has none.
        chart.setSetpoints(nullptr);
        QVERIFY(!chart.cursorReading()->voltsSet);
        QVERIFY(!render(chart).isNull());
        QVERIFY(chart.voltsAxis().hi < 12.0);
    }

    // Two cursors: the readout gives the differences and what was delivered between them.
    void referenceCursorGivesDifferencesAndTotals() {
        ReadingSeries series;
        // 12 V; 1 A until 30 s, then 2 A; a break from 45 s to 50 s.
        fill(
            series, 0, 45, [](double) { return 12.0; },
            [](double t) { return t < 30 ? 1.0 : 2.0; });
        series.breakTrace();
        fill(
            series, 50, 60, [](double) { return 12.0; }, [](double) { return 2.0; });
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        render(chart);

        QTest::mouseDClick(&chart, Qt::LeftButton, {}, QPoint(columnOf(chart, 10.0), 40));
        QVERIFY(chart.reference().has_value());
        const double reference = *chart.reference();
        QVERIFY(std::abs(reference - 10.0) < 0.5);
        chart.setCursorAt(columnOf(chart, 40.0));
        auto reading = chart.cursorReading();
        QVERIFY(reading && reading->delta);
        const double seconds = reading->seconds - reference;
        QCOMPARE(reading->delta->seconds, seconds);
        QVERIFY(reading->delta->change);
        QCOMPARE(reading->delta->change->volts, 0.0F);
        QCOMPARE(reading->delta->change->amps, 1.0F);
        QVERIFY(reading->delta->totals);
        // 1 A up to 30 s, 2 A after (the readings' trapezoid across the step is 0.1 s wide).
        const double ampSeconds = (30.0 - reference) * 1.0 + (reading->seconds - 30.0) * 2.0;
        QVERIFY(std::abs(reading->delta->totals->ampHours * 3600.0 - ampSeconds) < 0.1);
        QVERIFY(std::abs(reading->delta->totals->wattHours * 3600.0 - 12.0 * ampSeconds) < 1.2);
        QVERIFY2(reading->deltaText.startsWith(QStringLiteral("\u0394t 0:")) &&
                     reading->deltaText.contains(QStringLiteral("\u0394I +1.000 A")) &&
                     !reading->deltaText.contains(QStringLiteral("unknown")),
                 qPrintable(reading->deltaText));

        // Across the break the time is counted as unknown, not bridged.
        chart.setCursorAt(columnOf(chart, 55.0));
        reading = chart.cursorReading();
        QVERIFY(reading->delta->totals->unknownSeconds > 4.8);
        QVERIFY2(reading->deltaText.contains(QStringLiteral("s unknown)")),
                 qPrintable(reading->deltaText));

        // The reference is drawn; R moves it to the cursor, Esc removes it.
        const QImage image = render(chart);
        const QColor text = chart.palette().color(QPalette::Text);
        int dashes = 0;
        for (int y = chart.plotRect().top(); y <= chart.plotRect().bottom(); ++y)
            dashes += image.pixelColor(chart.columnAt(reference), y) == text ? 1 : 0;
        QVERIFY(dashes > chart.plotRect().height() / 4);
        QTest::keyClick(&chart, Qt::Key_R);
        QCOMPARE(*chart.reference(), reading->seconds);
        QCOMPARE(chart.cursorReading()->delta->seconds, 0.0);
        QTest::keyClick(&chart, Qt::Key_Escape);
        QVERIFY(!chart.reference());
        QVERIFY(!chart.cursorReading()->delta);
    }

    void exportWritesAPngOfTheAskedSize() {
        ReadingSeries series;
        fill(
            series, 0, 60, [](double) { return 12.0; }, [](double) { return 1.0; });
        StripChart chart(series);
        chart.setTimeSpan(StripChart::TimeSpan::LastMinute);
        chart.resize(kWidth, kHeight);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("plot.png"));
        QVERIFY(chart.exportPng(path, QSize(1600, 1000)));
        QImage saved(path);
        QCOMPARE(saved.size(), QSize(1600, 1000));
        QCOMPARE(chart.size(), QSize(kWidth, kHeight));
        // The trace is in the picture, across most of its width.
        int columns = 0;
        for (int x = 0; x < saved.width(); ++x) {
            for (int y = 0; y < saved.height(); ++y) {
                if (saved.pixelColor(x, y) == StripChart::voltsColor()) {
                    ++columns;
                    break;
                }
            }
        }
        QVERIFY2(columns > 1200, qPrintable(QString::number(columns)));
        QVERIFY(!chart.exportPng(dir.filePath(QStringLiteral("no/such/folder/plot.png")),
                                 QSize(100, 100)));
    }

    void readingsInABurstRepaintOncePerFrame() {
        ReadingSeries series;
        StripChart chart(series);
        chart.resize(kWidth, kHeight);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        int paints = 0;
        PaintCounter counter(paints);
        chart.installEventFilter(&counter);

        QElapsedTimer clock;
        clock.start();
        double t = 0;
        int readings = 0;
        while (clock.elapsed() < 300) {
            series.append(t, 12, 1);
            t += 0.1;
            ++readings;
            chart.seriesChanged();
            QCoreApplication::processEvents();
        }
        const qint64 elapsed = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(paints > 0, 5000);
        QVERIFY2(readings > 10 * paints,
                 qPrintable(QStringLiteral("%1 readings, %2 paints").arg(readings).arg(paints)));
        // A frame is 16 ms; one in a hundred is left to the timer's granularity.
        QVERIFY2(paints <= elapsed * 100 / (16 * 99) + 2,
                 qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints).arg(elapsed)));
    }

private:
    class PaintCounter : public QObject {
    public:
        explicit PaintCounter(int& paints) : m_paints(paints) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++m_paints;
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        int& m_paints;
    };
};

QTEST_MAIN(StripChartTest)
#include "strip_chart_test.moc"
