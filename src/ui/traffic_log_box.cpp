/*
 * Ties a check box to a traffic log file. A click either closes the log or asks for a path and
 * opens it, and a failure reported by the file takes the check off again. startLog, stopLog and
 * onFailed set the box themselves, so the check mark follows the file rather than the click.
 */
#include "ui/traffic_log_box.h"

#include "panels/monitor_text.h"
#include "ui/widgets/warning_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QTimer>

namespace {

QString errorText(const std::string& error) {
    return QString::fromLocal8Bit(error.c_str());
}

} // namespace

TrafficLogBox::TrafficLogBox(SupplyLink& link, QWidget* parent)
    : QCheckBox(QStringLiteral("Log traffic"), parent), m_file(link, [this] { onFailed(); }) {
    setAccessibleName(QStringLiteral("Log traffic to a file"));
    setToolTip(QStringLiteral("Write every byte sent and received to a file"));
    connect(this, &QCheckBox::clicked, this, &TrafficLogBox::onClicked);
}

// Qt has already toggled the box when clicked arrives, so a cancelled dialog or a failed open has
// to take the check off again.
void TrafficLogBox::onClicked(bool checked) {
    if (!checked) {
        stopLog();
        return;
    }
    const QString folder = m_folder.isEmpty() ? QDir::homePath() : m_folder;
    const QString name =
        QString::fromStdString(trafficLogFileName(localTimeOf(std::chrono::system_clock::now())));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Log traffic"), QDir(folder).filePath(name),
        QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    if (path.isEmpty() || !startLog(path))
        showUnchecked();
}

bool TrafficLogBox::startLog(const QString& path) {
    if (!m_file.open(QFile::encodeName(path).toStdString())) {
        showUnchecked();
        showWarning(this, QStringLiteral("Cannot log traffic: %1").arg(errorText(m_file.error())));
        return false;
    }
    m_path = path;
    m_folder = QFileInfo(path).absolutePath();
    // setChecked would emit toggled; the blocker keeps listeners from hearing a change that no
    // click made.
    const QSignalBlocker block(this);
    setChecked(true);
    setToolTip(QStringLiteral("Logging traffic to %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void TrafficLogBox::stopLog() {
    m_file.close();
    showUnchecked();
}

void TrafficLogBox::onFailed() {
    showUnchecked();
    // The text is built now, because m_file may hold another error by the time the timer fires.
    const QString text = QStringLiteral("Traffic log stopped: %1").arg(errorText(m_file.error()));
    // Called while the link hands on a delivery: the box waits until that is done.
    QTimer::singleShot(0, this, [this, text] { showWarning(this, text); });
}

void TrafficLogBox::showUnchecked() {
    const QSignalBlocker block(this);
    setChecked(false);
    setToolTip(QStringLiteral("Write every byte sent and received to a file"));
}
