// Start-up: one copy per user, then the main window run modally; when its run ends, the program
// ends. A later copy asks the running one to come to the front and ends without a window.

#include "ui/main_window.h"
#include "ui/platform/single_instance.h"
#include "ui/terminal_page.h"

#include "tavrin_version.h"

#include <QApplication>
#include <QCommandLineParser>

namespace {
// How long a second copy waits for the running copy to take its request.
constexpr int kHandOverTimeoutMs = 1000;
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Message boxes take the application's title as their caption. The main window's title is
    // the same text, so the window system adds nothing to it.
    QApplication::setApplicationDisplayName(MainWindow::title());
    QApplication::setApplicationVersion(QString::fromLatin1(kTavrinVersion));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Drives a programmable DC bench power supply over a serial port."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Put PATH into the PORT box at start, e.g. /dev/ttyUSB0 or COM5."),
        QStringLiteral("PATH"));
    options.addOption(port);
    options.process(app);

    SingleInstance marker;
    if (!marker.tryBecomeFirst()) {
        marker.activateRunning(kHandOverTimeoutMs);
        return 0;
    }
    MainWindow window;
    if (options.isSet(port))
        window.terminalPage().choosePort(options.value(port));
    QObject::connect(&marker, &SingleInstance::activationRequested, &window,
                     &MainWindow::bringToFront);
    window.exec();
    return 0;
}
