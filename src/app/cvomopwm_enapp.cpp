#include "app/cvomopwm_enapp.h"

#include "app/cvomopwm_endlg.h"
#include "app/single_instance.h"

namespace {
// How long a second copy waits for the running copy to take its request.
constexpr int kHandOverTimeoutMs = 1000;
} // namespace

CVomoPwm_ENApp::CVomoPwm_ENApp(int& argc, char** argv) : QApplication(argc, argv) {
    // Message boxes take the application's title as their caption. The main window's title is
    // the same text, so the window system adds nothing to it.
    setApplicationDisplayName(CVomoPwm_ENDlg::title());
}

bool CVomoPwm_ENApp::initInstance() {
    SingleInstance marker;
    if (!marker.tryBecomeFirst()) {
        // Another copy runs: it shows its window; this one ends without showing anything.
        marker.activateRunning(kHandOverTimeoutMs);
        return false;
    }
    CVomoPwm_ENDlg dialog;
    connect(&marker, &SingleInstance::activationRequested, &dialog, &CVomoPwm_ENDlg::bringToFront);
    dialog.exec();
    return false;
}
