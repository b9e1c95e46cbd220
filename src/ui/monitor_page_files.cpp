/*
 * Records live readings to a CSV file, shows a recorded file in the plot, places markers and
 * exports the plot as a picture. The button handlers ask for a path and pass it to startRecording
 * or openRecording, which also work without a dialog. Recording and replay are independent: the
 * open state of m_recorder tells of the one, a non-empty m_replayPath of the other. Live markers
 * keep collecting in m_markers during a replay, and closeRecording gives the chart its live
 * series, setpoints and markers back. Starting a recording sets m_folder, where the file dialogs
 * open as long as that folder exists.
 */
#include "ui/monitor_page.h"

#include "panels/monitor_text.h"
#include "ui/monitor_page_captions.h"
#include "ui/widgets/strip_chart.h"
#include "ui/widgets/warning_box.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>

// The Monitor's files: the recording it writes, a recording it shows instead of the live run, the
// markers that go into both, and the plot saved as a picture.

namespace {

using namespace monitor_captions;

// Readings of a replayed file further apart than this many intervals leave a gap in the plot,
// as missed polls do live.
constexpr double kReplayGapIntervals = EnergyMeter::kGapIntervals;
// A marker's note is short: it labels a line on the plot.
constexpr int kMaxNoteLength = 80;

} // namespace

// One button both starts and stops. The suggested folder is the remembered one, then Documents,
// then the home directory; each is checked on disk, because a remembered folder may have been
// removed and the Documents location can be empty or not created yet.
void MonitorPage::onRecord() {
    if (recording()) {
        stopRecording();
        return;
    }
    QString folder = m_folder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // The name takes the system's wall time, not m_clock, which setClock can make run faster than
    // real time.
    const QString name = qt(recordingFileName(localTimeOf(std::chrono::system_clock::now())));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Record readings"), QDir(folder).filePath(name),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        startRecording(path);
}

// The result speaks for the file alone: when start() fails, for example on a closed port, this
// still returns true. A running recording is ended before the new file is tried, so it stays ended
// even when the new one cannot be opened.
bool MonitorPage::startRecording(const QString& path) {
    stopRecording();
    m_recordStart = m_clock->monotonicSeconds();
    if (!m_recorder.open(QFile::encodeName(path).toStdString(), m_recordStart)) {
        showWarning(this, QStringLiteral("Cannot record: %1")
                              .arg(QString::fromLocal8Bit(m_recorder.error().c_str())));
        return false;
    }
    m_recordPath = path;
    // The spin box holds milliseconds and the recorder gets seconds: 500 becomes 0.5. Dividing by
    // an integer 1000 would give 0.
    m_recorder.setInterval(m_interval->value() / 1000.0);
    m_folder = QFileInfo(path).absolutePath();
    m_recordButton->setText(QString::fromLatin1(kStopRecordingCaption));
    m_recordStatus->setToolTip(QDir::toNativeSeparators(path));
    showRecording();
    m_recordingShown.start();
    emit recordingChanged(true);
    if (!polling())
        start();
    return true;
}

// Does nothing when no file is open, so startRecording can call it unconditionally. Closing can
// fail too, and the operator is warned of that last, once the button, the status line and the
// signal's receivers have the recording as ended.
void MonitorPage::stopRecording() {
    if (!m_recorder.isOpen())
        return;
    const std::uint64_t rows = m_recorder.rows();
    const bool closed = m_recorder.close();
    m_recordingShown.stop();
    m_recordButton->setText(QString::fromLatin1(kRecordCaption));
    m_recordStatus->setText(
        QStringLiteral("Recorded %1 rows to %2").arg(rows).arg(QFileInfo(m_recordPath).fileName()));
    emit recordingChanged(false);
    if (!closed)
        showWarning(this, QStringLiteral("Recording stopped: %1")
                              .arg(QString::fromLocal8Bit(m_recorder.error().c_str())));
}

// stopRecording cannot serve here: with the file already closed it would return at once and leave
// the button on its stop caption. The error text is copied into the delayed call, so the box shows
// this failure whatever happens to the recorder before it opens.
void MonitorPage::recordingFailed() {
    // The recorder has closed the file; polling goes on.
    const QString text = QStringLiteral("Recording stopped: %1")
                             .arg(QString::fromLocal8Bit(m_recorder.error().c_str()));
    m_recordingShown.stop();
    m_recordButton->setText(QString::fromLatin1(kRecordCaption));
    m_recordStatus->setText(text);
    emit recordingChanged(false);
    // This runs while the link hands on a reply: the box waits until that is done.
    QTimer::singleShot(0, this, [this, text] { showWarning(this, text); });
}

void MonitorPage::showRecording() {
    m_recordStatus->setText(
        qt(recordingText(QFileInfo(m_recordPath).fileName().toStdString(), m_recorder.rows())));
}

void MonitorPage::addMarker(const QString& note) {
    // simplified() turns line breaks and runs of blanks into single spaces before the cut, so
    // padding does not use up the allowed length.
    QString text = note.simplified().left(kMaxNoteLength);
    // Markers count seconds from the start of the run, like the live plot: with a run begun at
    // 120.0 on the clock, a marker at 125.5 lands at 5.5. Before the first run it lands at 0.
    const double seconds = m_runStarted ? m_clock->monotonicSeconds() - m_runStart : 0.0;
    m_markers.append({seconds, text});
    // During a replay the chart holds the file's markers. The live one waits in m_markers until
    // closeRecording, but still goes into a running recording.
    if (!replaying())
        m_chart->setMarkers(m_markers);
    if (m_recorder.isOpen())
        m_recorder.addMarker(text.toStdString());
}

void MonitorPage::onAddMarker() {
    bool ok = false;
    const QString note = QInputDialog::getText(
        this, QStringLiteral("Marker"), QStringLiteral("Note:"), QLineEdit::Normal, QString(), &ok);
    // Only Cancel drops the marker; OK with an empty note adds one without a label.
    if (ok)
        addMarker(note);
}

// The file is read in full before anything changes, so a failure leaves the plot as it was.
// Opening a second file over a replay needs no closeRecording first. The window shown is at least
// one second wide: a file with a single reading at 12.0 s is shown from 12.0 to 13.0.
bool MonitorPage::openRecording(const QString& path) {
    const Recording recording = readRecording(QFile::encodeName(path).toStdString());
    if (!recording.error.empty()) {
        showWarning(this, QStringLiteral("Cannot open the recording: %1")
                              .arg(QString::fromLocal8Bit(recording.error.c_str())));
        return false;
    }
    fillSeries(recording, m_replaySeries, kReplayGapIntervals);
    m_replayMarkers.clear();
    for (const RecordedRow& row : recording.rows) {
        if (!row.marker.empty())
            m_replayMarkers.append({row.seconds, QString::fromStdString(row.marker)});
    }
    m_replayPath = path;
    m_chart->setSeries(m_replaySeries);
    // The setpoint track belongs to the live run and its time scale, so it is taken off while a
    // file is shown.
    m_chart->setSetpoints(nullptr);
    m_chart->setMarkers(m_replayMarkers);
    // The whole file at once; zoom and pan from there.
    if (!m_replaySeries.empty())
        m_chart->showWindow(
            m_replaySeries.firstSeconds(),
            std::max(m_replaySeries.newestSeconds(), m_replaySeries.firstSeconds() + 1.0));
    // The wall time of the file's second 0 is the first row's time less that row's seconds:
    // 10:00:05 at 5.0 s gives 10:00:00. It stays unset when the file has no rows or the time does
    // not parse.
    std::optional<WallTime> origin;
    if (!recording.rows.empty()) {
        const QDateTime first = QDateTime::fromString(
            QString::fromStdString(recording.rows.front().time), Qt::ISODateWithMs);
        if (first.isValid())
            origin = WallTime(std::chrono::milliseconds(first.toMSecsSinceEpoch())) -
                     std::chrono::duration_cast<WallTime::duration>(
                         std::chrono::duration<double>(recording.rows.front().seconds));
    }
    m_chart->setWallOrigin(origin);
    QString text = QStringLiteral("Replay of %1: %2 rows")
                       .arg(QFileInfo(path).fileName())
                       .arg(recording.rows.size());
    if (recording.badRows > 0)
        text += QStringLiteral(", %1 unreadable").arg(recording.badRows);
    // The totals are those of the last row, and are left out unless it has both.
    if (!recording.rows.empty() && recording.rows.back().energyWh && recording.rows.back().chargeAh)
        text += QStringLiteral(", %1 Wh, %2 Ah")
                    .arg(qt(totalText(*recording.rows.back().energyWh)),
                         qt(totalText(*recording.rows.back().chargeAh)));
    m_replayStatus->setText(text);
    m_replayStatus->setToolTip(QDir::toNativeSeparators(path));
    m_replayStatus->show();
    m_openButton->setText(QString::fromLatin1(kCloseRecordingCaption));
    return true;
}

void MonitorPage::closeRecording() {
    if (!replaying())
        return;
    m_replayPath.clear();
    m_replaySeries.clear();
    m_replayMarkers.clear();
    m_chart->setSeries(m_series);
    m_chart->setSetpoints(&m_setpoints);
    m_chart->setMarkers(m_markers);
    // The chart's wall origin was the file's, so it is dropped together with the flag that says
    // the live one is set.
    m_wallOriginSet = false;
    m_chart->setWallOrigin(std::nullopt);
    m_replayStatus->hide();
    m_openButton->setText(QString::fromLatin1(kOpenRecordingCaption));
}

// Opening a file leaves m_folder alone, so the remembered folder remains the one recordings are
// written to.
void MonitorPage::onOpenRecording() {
    if (replaying()) {
        closeRecording();
        return;
    }
    QString folder = m_folder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open recording"), folder,
                                     QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        openRecording(path);
}

void MonitorPage::onExport() {
    QString folder = m_folder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString name = qt(recordingFileName(localTimeOf(std::chrono::system_clock::now())))
                             .replace(QStringLiteral(".csv"), QStringLiteral(".png"));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export plot"),
                                                      QDir(folder).filePath(name),
                                                      QStringLiteral("PNG images (*.png)"));
    if (path.isEmpty())
        return;
    // The plot as it is on screen, in the screen's own pixels.
    const qreal ratio = m_chart->devicePixelRatioF();
    // Widget sizes are in logical pixels: a chart of 800 by 300 at a ratio of 1.5 is saved as 1200
    // by 450. Fractional scales can give part pixels, hence the rounding.
    const QSize size(qRound(m_chart->width() * ratio), qRound(m_chart->height() * ratio));
    if (!m_chart->exportPng(path, size))
        showWarning(this, QStringLiteral("Cannot save %1").arg(QDir::toNativeSeparators(path)));
}
