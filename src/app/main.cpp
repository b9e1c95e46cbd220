// Start-up: one copy per user, then the main window run modally; when its run ends, the program
// ends. A later copy asks the running one to come to the front and ends without a window.

#include "ui/main_window.h"
#include "ui/platform/single_instance.h"

#include <QApplication>

namespace {
// How long a second copy waits for the running copy to take its request.
constexpr int kHandOverTimeoutMs = 1000;
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Message boxes take the application's title as their caption. The main window's title is
    // the same text, so the window system adds nothing to it.
    QApplication::setApplicationDisplayName(MainWindow::title());

    SingleInstance marker;
    if (!marker.tryBecomeFirst()) {
        marker.activateRunning(kHandOverTimeoutMs);
        return 0;
    }
    MainWindow window;
    QObject::connect(&marker, &SingleInstance::activationRequested, &window,
                     &MainWindow::bringToFront);
    window.exec();
    return 0;
}
