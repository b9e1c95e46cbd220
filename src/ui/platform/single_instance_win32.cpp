// One copy of the program on Windows: the named mutex "szvelmarpwm_dhp", held for the whole run,
// and a later copy that finds the running copy's window by its exact title and brings it to the
// front itself. There is no socket, so activationRequested is never emitted here.
#include "ui/platform/single_instance.h"

#include "ui/main_window.h"
#include "ui/platform/instance_marker.h"

#include <QLocalServer>
#include <QLockFile>

#include <string>

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder() {
    return {};
}

QString SingleInstance::socketPath() const {
    return {};
}

bool SingleInstance::tryBecomeFirst() {
    return InstanceMarker::takeForProcess();
}

bool SingleInstance::activateRunning(int /*timeoutMs*/) {
    const std::wstring title = MainWindow::title().toStdWString();
    return InstanceMarker::showWindowTitled(title.c_str());
}

void SingleInstance::onNewConnection() {}
