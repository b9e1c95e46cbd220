/*
 * Starts, drives and ends the simulator and the program for end-to-end tests on an X11 display. A
 * run goes from prepareRun through startSim and startProgram to clicks by xdotool, then
 * closeProgram or stop. Failures come back as an empty string or false, so callers must check each
 * result before going on.
 */
#include "e2e_support.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>

QString bin(const char* name) {
    return QDir(QStringLiteral(TAVRIN_BIN_DIR)).filePath(QString::fromLatin1(name));
}

// An empty result can mean failure or a command that printed nothing; only the warning tells them
// apart. xdotool inherits this process's environment, so DISPLAY here must name the display the
// program runs on.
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
    // Runs in the child before the program is loaded, so it must be set before start. The kernel
    // then sends SIGTERM when the parent dies, even if the test crashes and never reaches stop.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks first and kills only after five seconds without an exit.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty; Latin-1 turns each byte into one character.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

QString startSim(QProcess& sim, const QStringList& arguments, int timeoutMs) {
    sim.start(bin("psu-sim"), arguments);
    // qWaitFor keeps the event loop running, so the output can arrive while waiting for a whole
    // line.
    if (!sim.waitForStarted(5000) || !QTest::qWaitFor([&] { return sim.canReadLine(); }, timeoutMs))
        return {};
    const QByteArray line = sim.readLine().trimmed();
    // The first line must begin with "port: "; its six characters are cut off and the rest is the
    // port. After an empty result the process may still be running and needs stop.
    return line.startsWith("port: ") ? QString::fromLatin1(line.mid(6)) : QString();
}

QString startProgram(QProcess& program, const QString& display, const QString& workFolder,
                     const QString& runtimeFolder, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    env.insert(QStringLiteral("HOME"), workFolder);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(workFolder);
    program.start(bin("tavrin-assistant"), arguments);
    if (!program.waitForStarted(5000))
        return {};
    const QList<QByteArray> found =
        xdo({"search", "--sync", "--onlyvisible", "--name", kTitlePattern}).trimmed().split('\n');
    // Splitting empty output gives one empty element, so the count alone does not prove a window
    // was found. Two matching windows also fail, as the right one would be unclear.
    if (found.size() != 1 || found.first().isEmpty())
        return {};
    const QString window = QString::fromLatin1(found.first());
    xdo({"windowfocus", "--sync", window});
    return window;
}

bool closeProgram(const X11Display& display, QProcess& program, const QString& window) {
    // The window id is parsed as decimal. A program that ignores the request for ten seconds fails
    // here and is left running.
    if (!display.requestClose(window.toULong()) || !program.waitForFinished(10000))
        return false;
    return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

bool prepareRun(QProcess& sim, QProcess& program, const QTemporaryDir& work,
                const QTemporaryDir& here, const QTemporaryDir& runtime) {
    endWithTheTest(sim);
    endWithTheTest(program);
    // The checks run in order and stop at the first failure. The runtime folder is limited to its
    // owner, as XDG_RUNTIME_DIR requires, and the last step changes the current folder of the
    // whole test process.
    return work.isValid() && here.isValid() && runtime.isValid() &&
           QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner) &&
           QDir::setCurrent(here.path());
}

void clickInWindow(const QString& window, const QPoint& at) {
    // Move and click share one xdotool call, so the pointer is in place first; the position counts
    // from the window's corner.
    xdo({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click",
         "1"});
}
