#pragma once

#include <QRect>

class QFont;

// Dialog units follow the window's font: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height, so a table keeps its proportions on
// any font and screen density.

// Pixels per 4 horizontal and per 8 vertical dialog units for a font.
struct DialogBaseUnits {
    double cx; // average character width: the width of "A".."Z" "a".."z" over 52
    double cy; // character height (ascent + descent + leading)
};

DialogBaseUnits baseUnitsOf(const QFont& font);
// Dialog units to pixels, each edge rounded to the nearest pixel.
QRect mapDialogRect(const DialogBaseUnits& units, int x, int y, int w, int h);
