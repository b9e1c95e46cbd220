// The live plot drawn into an image: where the traces land, spikes, gaps, the axes' ticks and
// labels, the time window, and repainting no more than once a frame.

#include "ui/widgets/axis_ticks.h"
#include "ui/widgets/strip_chart.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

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

// Where a value must be drawn, from the plot's rectangle and the axis's range alone.
double expectedRow(const QRect& plot, const AxisTicks& axis, double value) {
    return plot.top() + (axis.hi - value) / (axis.hi - axis.lo) * (plot.height() - 1);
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

        const double voltsRow = expectedRow(plot, chart.voltsAxis(), 12.0);
        const double lowAmpsRow = expectedRow(plot, chart.ampsAxis(), 1.0);
        const double highAmpsRow = expectedRow(plot, chart.ampsAxis(), 2.0);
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
        const double spikeRow = expectedRow(plot, axis, volts ? 9.0 : 0.9);
        const double steadyRow = expectedRow(plot, axis, volts ? 5.0 : 0.5);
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
