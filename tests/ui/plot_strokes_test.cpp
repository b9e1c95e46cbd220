// The plot's trace geometry and readout texts, apart from the widget.
#include "ui/widgets/plot_readout.h"
#include "ui/widgets/plot_strokes.h"

#include <QTest>

using namespace plot;

class PlotStrokesTest : public QObject {
    Q_OBJECT
private slots:
    void levelAndUprightPiecesMergeSlantedOnesAreStroked() {
        Strokes strokes;
        strokes.add({0, 5}, {10, 5});
        strokes.add({10, 5}, {20, 5}); // continues the level line
        strokes.add({20, 5}, {20, 9}); // turns: a bar of its own
        strokes.add({20, 9}, {30, 15});
        QCOMPARE(strokes.bars.size(), 2);
        // A pen two pixels wide with square ends: one pixel before the start, and above.
        QCOMPARE(strokes.bars[0], QRect(QPoint(-1, 4), QPoint(20, 5)));
        QCOMPARE(strokes.bars[1], QRect(QPoint(19, 4), QPoint(20, 9)));
        QCOMPARE(strokes.lines, QList<QLine>{QLine(20, 9, 30, 15)});
    }

    void dashesKeepTheirLengthFromPieceToPiece() {
        // Along a level line: drawn [0, 8], skipped to 13, drawn [13, 21], skipped to 26.
        Strokes strokes;
        DashPhase phase;
        dashLine({0, 0}, {26, 0}, phase, strokes);
        QCOMPARE(strokes.bars.size(), 2);
        QCOMPARE(strokes.bars[0], QRect(QPoint(-1, -1), QPoint(8, 0)));
        QCOMPARE(strokes.bars[1], QRect(QPoint(12, -1), QPoint(21, 0)));
        // The pattern is back at its start: the next column's span begins drawn.
        QCOMPARE(phase.next(100.0), std::make_pair(true, kDash));

        // Down a column of 31 rows: 8 drawn, 5 skipped, 8 drawn, 5 skipped, 5 drawn.
        Strokes column;
        DashPhase fresh;
        dashColumn(3, 0, 30, fresh, column);
        QCOMPARE(column.bars.size(), 3);
        QCOMPARE(column.bars[0], QRect(QPoint(2, -1), QPoint(3, 7)));
        QCOMPARE(column.bars[1], QRect(QPoint(2, 12), QPoint(3, 20)));
        QCOMPARE(column.bars[2], QRect(QPoint(2, 25), QPoint(3, 30)));

        // A span no taller than the pen is one step along the line, drawn or not as a whole.
        Strokes flat;
        DashPhase along;
        for (int x = 0; x < 13; ++x)
            dashColumn(x, 10, 11, along, flat);
        QCOMPARE(flat.bars, QList<QRect>{QRect(QPoint(-1, 9), QPoint(7, 11))});
    }

    void readoutTexts() {
        QCOMPARE(elapsedText(62.34), QStringLiteral("1:02.3"));
        QCOMPARE(elapsedText(3723.45), QStringLiteral("1:02:03.5"));
        QCOMPARE(elapsedText(-5.0), QStringLiteral("-0:05.0"));
        QCOMPARE(
            modesText(modeBit(SupplyMode::ConstantVoltage) | modeBit(SupplyMode::ConstantCurrent)),
            QStringLiteral("CV/CC"));

        PlotDelta delta;
        delta.seconds = 12.3;
        delta.change = SeriesPoint{12.3, -0.001F, 1.0F, -2.4F, 0};
        delta.totals = SeriesTotals{0.01234, 0.0045, 10.3, 2.0};
        QCOMPARE(
            deltaText(delta),
            QStringLiteral("\u0394t 0:12.3  \u0394V +0.00 V  \u0394I +1.000 A  \u0394P -2.40 W  "
                           "0.0123 Wh  0.0045 Ah  (2.0 s unknown)"));
        delta.change.reset();
        delta.totals.reset();
        QCOMPARE(deltaText(delta),
                 QStringLiteral("\u0394t 0:12.3  Wh, Ah: readings no longer kept"));
    }
};

QTEST_APPLESS_MAIN(PlotStrokesTest)
#include "plot_strokes_test.moc"
