#pragma once

#include <QApplication>

// The application object: one copy per user, then the main window run modally. When the main
// window's run ends, the program ends.
class CVomoPwm_ENApp : public QApplication {
    Q_OBJECT
public:
    CVomoPwm_ENApp(int& argc, char** argv);

    // Start-up: the single-instance test, then the main window's modal run. Always false: the
    // program ends afterwards, also when another copy was already running.
    bool initInstance();
};
