#pragma once

#include <QList>
#include <QStringList>

// The marks along one axis of a plot and the text at each.
struct AxisTicks {
    // The range the axis shows.
    double lo = 0.0;
    double hi = 1.0;
    double step = 1.0;
    QList<double> values;
    QStringList labels;
};

// A value axis over at least [lo, hi], widened to whole steps of 1, 2 or 5 times a power of ten,
// the smallest such step that needs no more than maxTicks marks. Labels carry the decimals the
// step needs and no more: "0.5", "1.0", "1.5".
AxisTicks valueTicks(double lo, double hi, int maxTicks);

// A time axis over exactly [t0, t1] (seconds since the run began), marked at multiples of a
// step people count in (1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h, days),
// the smallest one that needs no more than maxTicks marks. Labels are the elapsed time, "m:ss",
// or "h:mm:ss" once the axis reaches an hour.
AxisTicks timeTicks(double t0, double t1, int maxTicks);
