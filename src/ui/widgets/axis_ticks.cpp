/*
 * Picks round tick positions for plot axes and writes their labels. Value axes are widened to
 * whole steps, while time axes keep their exact ends. Both try steps from small to large until the
 * marks fit in maxTicks, and both take the marks from multiplesWithin.
 */
#include "ui/widgets/axis_ticks.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Multiples of one step from the first at or above lo to the last at or below hi. Each value is
// an integer times the step, so that no error adds up along the axis.
QList<double> multiplesWithin(double lo, double hi, double step) {
    QList<double> values;
    // The slack of 1e-9 steps keeps marks that rounding would lose: 0.3 / 0.1 comes out just under
    // 3, and floor alone would drop the mark at 0.3.
    const double first = std::ceil(lo / step - 1e-9);
    const double last = std::floor(hi / step + 1e-9);
    for (double k = first; k <= last; k += 1.0) {
        values.append(k * step);
    }
    return values;
}

QString elapsedText(double seconds, bool withHours) {
    const long long total = std::llround(seconds);
    const long long hours = total / 3600;
    // With hours shown the minutes wrap at 60, so 3725 s reads "1:02:05".
    const long long minutes = withHours ? total / 60 % 60 : total / 60;
    const long long secs = total % 60;
    const QString mmss = QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    if (!withHours) {
        return mmss;
    }
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace

AxisTicks valueTicks(double lo, double hi, int maxTicks) {
    maxTicks = std::max(maxTicks, 2);
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    if (!(hi > lo)) {
        // One value: an axis of one unit around it.
        const double middle = lo;
        lo = middle - 0.5;
        hi = middle + 0.5;
    }
    AxisTicks ticks;
    // Starts at the power of ten at or below the room per gap. For 0 to 7 with 5 marks, 7 / 4 =
    // 1.75 gives 1; step 1 needs 8 marks, step 2 needs 5 and widens the axis to 8.
    double power = std::pow(10.0, std::floor(std::log10((hi - lo) / (maxTicks - 1))));
    for (;;) {
        bool fits = false;
        for (double multiple : {1.0, 2.0, 5.0}) {
            const double step = multiple * power;
            const double first = std::floor(lo / step + 1e-9);
            const double last = std::ceil(hi / step - 1e-9);
            if (last - first + 1.0 <= maxTicks) {
                ticks.step = step;
                ticks.lo = first * step;
                ticks.hi = last * step;
                fits = true;
                break;
            }
        }
        if (fits) {
            break;
        }
        power *= 10.0;
    }
    ticks.values = multiplesWithin(ticks.lo, ticks.hi, ticks.step);
    // A step of 0.5 gives one decimal, 0.02 gives two, and 1 or more gives none.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(ticks.step) + 1e-9)));
    for (double value : ticks.values) {
        // No "-0.0" at zero.
        const double shown = std::abs(value) < ticks.step / 2.0 ? 0.0 : value;
        ticks.labels.append(QString::number(shown, 'f', decimals));
    }
    return ticks;
}

AxisTicks timeTicks(double t0, double t1, int maxTicks) {
    static constexpr double kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                        600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    maxTicks = std::max(maxTicks, 2);
    AxisTicks ticks;
    ticks.lo = t0;
    ticks.hi = t1;
    // Fills ticks as it tests; none_of stops at the first step that fits, which leaves that step's
    // marks in place.
    const auto fits = [&](double step) {
        ticks.values = multiplesWithin(t0, t1, step);
        ticks.step = step;
        return ticks.values.size() <= maxTicks;
    };
    if (std::none_of(std::begin(kSteps), std::end(kSteps), fits)) {
        // Runs of many days: whole days, doubled until they fit.
        double step = 2.0 * kSteps[std::size(kSteps) - 1];
        while (!fits(step)) {
            step *= 2.0;
        }
    }
    // Decided once from the axis end, so that the labels share one form.
    const bool withHours = t1 >= 3600.0;
    for (double value : ticks.values) {
        ticks.labels.append(elapsedText(value, withHours));
    }
    return ticks;
}
