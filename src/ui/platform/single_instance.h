#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One copy of the program per user. The first copy holds the marker "szvelmarpwm_dhp" (a lock
// file beside a local socket of the same name, in a folder only the user can reach) for as long
// as it runs, and listens on the socket. A later copy finds the marker taken, asks the running
// copy through the socket to bring its window to the front, and ends. A marker left behind by a
// copy that crashed is recognised (its process is gone) and taken over. That is
// single_instance_posix.cpp; on Windows (single_instance_win32.cpp) the marker is a named mutex
// and a later copy finds the running copy's window by its title and shows it itself.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr char kMarkerName[] = "szvelmarpwm_dhp";

    // folder: where the marker lives; empty for the user's own runtime folder.
    explicit SingleInstance(const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the marker. True when this is the only copy (also when no private folder exists for
    // the marker, so the program still runs); false when another copy holds it.
    bool tryBecomeFirst();

    // For a later copy: asks the running copy to show its window and waits at most timeoutMs for
    // its answer. True when it answered.
    bool activateRunning(int timeoutMs);

    // The socket's path ("" when there is no private folder).
    QString socketPath() const;

    // The user's folder for the marker: $XDG_RUNTIME_DIR when it is a private folder of the user,
    // otherwise a private folder in the temporary folder, created when missing. "" when neither
    // can be had safely.
    static QString defaultFolder();

signals:
    // A later copy asked for the window.
    void activationRequested();

private:
    void onNewConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
