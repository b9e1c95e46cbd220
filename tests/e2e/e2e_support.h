#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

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
