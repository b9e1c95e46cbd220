#pragma once

#include "core/monitor/reading_series.h"

#include <QString>

#include <optional>

// The texts of the plot's cursor readout.

// From the reference cursor to the cursor.
struct PlotDelta {
    double seconds = 0.0;
    // Between the readings nearest to each, where both have one.
    std::optional<SeriesPoint> change;
    // None where the readings between them are no longer kept as they came.
    std::optional<SeriesTotals> totals;
};

// Seconds since the run began as the cursor shows them: "1:02.3", "1:02:03.4".
QString elapsedText(double seconds);
// The modes seen: "CV", "CV/CC".
QString modesText(ModeSet modes);
// "Δt 0:12.3  ΔV +1.20 V  ΔI -0.100 A  ΔP +2.40 W  0.0123 Wh  0.0045 Ah", and the unknown
// time between the two cursors when there is any.
QString deltaText(const PlotDelta& delta);
