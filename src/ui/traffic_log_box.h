#pragma once

#include "core/link/traffic_log_file.h"

#include <QCheckBox>
#include <QString>

// "Log traffic" in the terminal page's status bar: checked, it asks for a file and logs every
// byte the link sends and receives there (all panels and the monitor's polls alike), one line per
// delivery; unchecked, it closes the file. A file that cannot be opened or written unchecks it and
// tells the operator.
class TrafficLogBox : public QCheckBox {
    Q_OBJECT
public:
    TrafficLogBox(SupplyLink& link, QWidget* parent = nullptr);

    // Starts logging to the file without asking; false, with the operator told, when it cannot be
    // opened.
    bool startLog(const QString& path);
    void stopLog();
    bool logging() const { return m_file.isOpen(); }
    const QString& path() const { return m_path; }

private:
    void onClicked(bool checked);
    void onFailed();
    void showUnchecked();

    TrafficLogFile m_file;
    QString m_path;
    QString m_folder;
};
