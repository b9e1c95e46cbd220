#pragma once

#include "core/ports/port_discovery.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// Delivers the system's device arrivals and removals on the UI thread, one deviceChanged per
// event, as the platform's device notifications reach a window. Without device notifications on
// the system it stays silent.
class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatcher(QObject* parent = nullptr);
    // Watches the given monitor (null: none).
    explicit DeviceWatcher(std::unique_ptr<HotplugMonitor> monitor, QObject* parent = nullptr);
    ~DeviceWatcher() override;

    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void deviceChanged(const DeviceEvent& event);

private:
    void onReadable();

    std::unique_ptr<HotplugMonitor> m_monitor;
    QSocketNotifier* m_notifier = nullptr;
};
