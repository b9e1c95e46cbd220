/*
 * Turns numbers from the plot into the short texts shown at its cursor. deltaText builds on two of
 * the other functions: elapsedText writes the time difference and signedText each change, then the
 * parts that are present are joined. No state is kept between calls, so their order does not
 * matter.
 */
#include "ui/widgets/plot_readout.h"

#include "core/protocol/supply_mode.h"
#include "core/text/number_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

// "+1.20", "-0.100"; a value that shows as zero is "+0.00", never "-0.00".
QString signedText(double value, int decimals) {
    const QString text = QString::fromStdString(fixedText(std::abs(value), decimals));
    // The sign follows the finished text, not the value: -0.004 at two decimals gives "0.00",
    // which holds no digit from 1 to 9 and so gets a plus.
    return (value < 0.0 && text.contains(QRegularExpression(QStringLiteral("[1-9]")))
                ? QStringLiteral("-")
                : QStringLiteral("+")) +
           text;
}

} // namespace

QString elapsedText(double seconds) {
    const bool negative = seconds < 0.0;
    // Rounded to tenths before it is split, so a carry reaches the minutes: 59.96 gives 600 tenths
    // and reads "1:00.0", not "0:60.0".
    const long long tenths = std::llround(std::abs(seconds) * 10.0);
    const long long whole = tenths / 10;
    const QString fraction = QStringLiteral(".%1").arg(tenths % 10);
    QString text;
    if (whole >= 3600) {
        text = QStringLiteral("%1:%2:%3")
                   .arg(whole / 3600)
                   .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(whole % 60, 2, 10, QLatin1Char('0'));
    } else {
        text = QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    }
    return (negative ? QStringLiteral("-") : QString()) + text + fraction;
}

QString modesText(ModeSet modes) {
    QStringList names;
    // The list fixes the order of the names, whatever the bits' values; an empty set gives an
    // empty text.
    for (const SupplyMode mode :
         {SupplyMode::ConstantVoltage, SupplyMode::ConstantCurrent, SupplyMode::Off}) {
        if ((modes & modeBit(mode)) != 0) {
            names << QString::fromLatin1(modeName(mode).data(),
                                         static_cast<qsizetype>(modeName(mode).size()));
        }
    }
    return names.join(QLatin1Char('/'));
}

QString deltaText(const PlotDelta& delta) {
    QStringList parts{QStringLiteral("\u0394t ") + elapsedText(delta.seconds)};
    if (delta.change) {
        parts << QStringLiteral("\u0394V ") + signedText(delta.change->volts, 2) +
                     QStringLiteral(" V")
              << QStringLiteral("\u0394I ") + signedText(delta.change->amps, 3) +
                     QStringLiteral(" A")
              << QStringLiteral("\u0394P ") + signedText(delta.change->watts, 2) +
                     QStringLiteral(" W");
    }
    if (delta.totals) {
        parts << QString::fromStdString(fixedText(delta.totals->wattHours, 4)) +
                     QStringLiteral(" Wh")
              << QString::fromStdString(fixedText(delta.totals->ampHours, 4)) +
                     QStringLiteral(" Ah");
        // From 0.05 on, one decimal shows at least 0.1; anything shorter would read "(0.0 s
        // unknown)".
        if (delta.totals->unknownSeconds >= 0.05) {
            parts << QStringLiteral("(%1 s unknown)").arg(delta.totals->unknownSeconds, 0, 'f', 1);
        }
    } else {
        parts << QStringLiteral("Wh, Ah: readings no longer kept");
    }
    return parts.join(QStringLiteral("  "));
}
