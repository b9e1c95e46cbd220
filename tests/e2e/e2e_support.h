#pragma once

#include "x11_display.h"

#include <QApplication>
#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// What the end-to-end tests share: where the built programs are, xdotool, and child processes
// that end with the test.

// The main window's exact title, as a pattern for xdotool's window search.
inline constexpr char kTitlePattern[] = "^Tavrin  Assistant   V1\\.0$";

// A program of the build ("psu-sim", "tavrin-assistant").
QString bin(const char* name);

// Runs xdotool and returns its standard output; empty, with a warning, when it fails.
QByteArray xdo(const QStringList& args, int timeoutMs = 15000);

// The process gets SIGTERM when the test process ends, also when the test itself is killed.
void endWithTheTest(QProcess& process);

// Terminates the process if it runs, killing it if it does not end within 5 s.
void stop(QProcess& process);

// The file's bytes as Latin-1 text; empty when it cannot be read.
QString readAll(const QString& path);

// Readies a test's run: the simulator and the program end with the test, the runtime folder is
// private (Qt wants 0700) and the test works in `here`. False when a folder is missing.
bool prepareRun(QProcess& sim, QProcess& program, const QTemporaryDir& work,
                const QTemporaryDir& here, const QTemporaryDir& runtime);

// Starts psu-sim with these arguments and returns its port ("/dev/pts/N"); empty when it did not
// start or named no port within timeoutMs.
QString startSim(QProcess& sim, const QStringList& arguments, int timeoutMs = 10000);

// Starts tavrin-assistant on the display, in workFolder (its param.ini and, as HOME, its file
// dialogs' folder), and returns its main window's X id once it is shown and focused; empty when it
// did not start or no single window with its title appeared.
QString startProgram(QProcess& program, const QString& display, const QString& workFolder,
                     const QString& runtimeFolder, const QStringList& arguments = {});

// A left click at a point of the window, in the window's own coordinates.
void clickInWindow(const QString& window, const QPoint& at);

// Closes the window as a window manager's close button does; true when the program then ends
// normally with exit code 0 within 10 s.
bool closeProgram(const X11Display& display, QProcess& program, const QString& window);

// The main() of a test on a private Xvfb: starts the server (exit code 77, "skipped", when it
// cannot), points `display` at it and runs the test class under the xcb platform.
template <class Test>
int runOnPrivateDisplay(int argc, char** argv, X11Display*& display,
                        const char* screen = "1280x1024x24") {
    X11Display server;
    if (!server.start(screen)) {
        std::fputs("Xvfb could not be started: end-to-end test skipped\n", stderr);
        return 77;
    }
    display = &server;
    qputenv("DISPLAY", server.name().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
