#include "ui/platform/device_watcher.h"

#include <QSocketNotifier>

DeviceWatcher::DeviceWatcher(QObject* parent) : DeviceWatcher(createHotplugMonitor(), parent) {}

DeviceWatcher::DeviceWatcher(std::unique_ptr<HotplugMonitor> monitor, QObject* parent)
    : QObject(parent), m_monitor(std::move(monitor)) {
    if (!m_monitor || m_monitor->fd() < 0)
        return;
    m_notifier = new QSocketNotifier(m_monitor->fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatcher::onReadable);
}

DeviceWatcher::~DeviceWatcher() {
    // The notifier must stop watching before the monitor closes its descriptor.
    delete m_notifier;
}

void DeviceWatcher::onReadable() {
    // One event per wake-up: a handler may run a modal message box, whose loop then delivers the
    // events that follow, in order, as it would deliver further notifications.
    DeviceEvent event;
    if (m_monitor->readEvent(event))
        emit deviceChanged(event);
}
