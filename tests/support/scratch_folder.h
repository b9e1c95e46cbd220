#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A new empty folder that is the working folder (where the program keeps param.ini) while it
// lives; the working folder before it comes back when it goes.
class ScratchFolder {
public:
    ScratchFolder() : m_previous(QDir::currentPath()) {
        m_entered = m_folder.isValid() && QDir::setCurrent(m_folder.path());
    }
    ~ScratchFolder() { QDir::setCurrent(m_previous); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool isValid() const { return m_entered; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
    QString m_previous;
    bool m_entered = false;
};
