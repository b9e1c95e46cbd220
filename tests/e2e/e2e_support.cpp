#include "e2e_support.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

QString bin(const char* name) {
    return QDir(QStringLiteral(TAVRIN_BIN_DIR)).filePath(QString::fromLatin1(name));
}

QByteArray xdo(const QStringList& args, int timeoutMs) {
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForFinished(timeoutMs) || xdo.exitCode() != 0) {
        xdo.kill();
        xdo.waitForFinished(1000);
        qWarning("xdotool %s failed: %s", qPrintable(args.join(' ')),
                 xdo.readAllStandardError().constData());
        return {};
    }
    return xdo.readAllStandardOutput();
}

void endWithTheTest(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}
