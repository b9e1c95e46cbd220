/*
 * Converts dialog units to pixels: a horizontal unit is a quarter of the font's average letter
 * width, a vertical one an eighth of its height.
 */
#include "ui/layout/dialog_units.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <cmath>

DialogBaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetricsF fm(font);
    const qreal width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {width / 52.0, std::ceil(fm.height())};
}

// Edges are rounded rather than sizes, so controls that touch in units also touch in pixels: with
// cx = 7, x = 10 and w = 5 run from 18 to 26, and a neighbour at x = 15 starts at 26.
QRect mapDialogRect(const DialogBaseUnits& units, int x, int y, int w, int h) {
    const int left = static_cast<int>(std::lround(x * units.cx / 4.0));
    const int top = static_cast<int>(std::lround(y * units.cy / 8.0));
    const int right = static_cast<int>(std::lround((x + w) * units.cx / 4.0));
    const int bottom = static_cast<int>(std::lround((y + h) * units.cy / 8.0));
    return QRect(left, top, right - left, bottom - top);
}
