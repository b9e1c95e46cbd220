/*
 * Keeps one running copy per user with a lock file that decides who is first and a local socket
 * beside it that carries the request to show the window. The first copy listens after
 * tryBecomeFirst(); a copy that gets false there can call activateRunning(), which sends one line
 * and waits for the reply. In the first copy, onNewConnection() emits activationRequested before
 * it answers.
 */
#include "ui/platform/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kDone[] = "ok\n";

// A folder of this user that no one else can enter.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // lstat looks at the name itself, so a symbolic link fails the directory test. Mode 0700
    // passes; 0750 does not, as 0750 & 077 leaves 050.
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : folder) {}

SingleInstance::~SingleInstance() {
    if (m_server != nullptr) {
        // m_lock is destroyed before QObject deletes the server, so the socket is closed here,
        // while the lock still keeps other copies out.
        m_server->close();
    }
}

QString SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        return runtime;
    }
    const QString own =
        QDir::tempPath() + QStringLiteral("/%1-%2").arg(QLatin1String(kMarkerName)).arg(::getuid());
    const QByteArray native = QFile::encodeName(own);
    // An existing folder is no failure here; the check below decides on its type, owner and mode.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // Someone else's folder of that name is not used: the marker would not be private.
    return isPrivateFolder(own) ? own : QString();
}

QString SingleInstance::socketPath() const {
    return m_folder.isEmpty() ? QString()
                              : m_folder + QLatin1Char('/') + QLatin1String(kMarkerName);
}

bool SingleInstance::tryBecomeFirst() {
    if (m_folder.isEmpty()) {
        return true;
    }
    m_lock = std::make_unique<QLockFile>(socketPath() + QStringLiteral(".lock"));
    // Held for the whole run, so age never makes it stale; only a vanished holder does.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // Only a lock held by someone else counts as taken; another failure, such as a folder that
        // cannot be written, lets the program run without the marker.
        const bool taken = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
        return !taken;
    }
    // The lock is ours, so a socket file left here belongs to a copy that no longer runs.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server->listen(socketPath());
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The line may arrive in pieces; readyRead comes again for the rest.
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine(64) == kActivate) {
                emit activationRequested();
                socket->write(kDone);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::activateRunning(int timeoutMs) {
    if (m_folder.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readLine(64) == kDone;
}
