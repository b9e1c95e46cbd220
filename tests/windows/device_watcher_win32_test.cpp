// The device watcher on Windows: WM_DEVICECHANGE messages that reach the hot-plug window come out
// on the UI thread as deviceChanged, in order, one per message that names a device interface,
// through the window's socket under a QSocketNotifier.

#include "device_records.h"
#include "ui/platform/device_watcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <string>
#include <vector>

namespace {

using Action = DeviceEvent::Action;

std::wstring interfaceOf(const wchar_t* serial) {
    return L"\\\\?\\USB#VID_0416&PID_5011#" + std::wstring(serial) +
           L"#{86e0d1e0-8089-11d0-9ce4-08a002be3d3e}";
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

void send(WPARAM code, const std::vector<std::uint8_t>& record) {
    ::SendMessageW(hotplugWindow(), WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(record.data()));
}

TEST(DeviceWatcherWin32, MessagesBecomeSignalsOnTheUiThreadInOrder) {
    DeviceWatcher watcher;
    ASSERT_TRUE(watcher.isWatching()) << "no hot-plug monitor";
    ASSERT_NE(hotplugWindow(), nullptr);
    std::vector<DeviceEvent> seen;
    QObject::connect(&watcher, &DeviceWatcher::deviceChanged, &watcher,
                     [&](const DeviceEvent& event) {
                         EXPECT_EQ(QThread::currentThread(), qApp->thread());
                         seen.push_back(event);
                     });

    // Sent before the UI thread looks: they wait behind the socket and come out one by one.
    send(DBT_DEVICEARRIVAL, makeRecord(Record::Interface, interfaceOf(L"TAVRIN1")));
    send(DBT_DEVICEARRIVAL, makeRecord(Record::Port, L"COM7")); // names no interface
    send(DBT_DEVICEREMOVECOMPLETE, makeRecord(Record::Interface, interfaceOf(L"TAVRIN2")));
    send(DBT_DEVICEQUERYREMOVE, makeRecord(Record::Interface, interfaceOf(L"TAVRIN1")));

    const QDeadlineTimer deadline(10000);
    while (seen.size() < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].action, Action::Arrival);
    EXPECT_EQ(seen[0].interfaceName, narrow(interfaceOf(L"TAVRIN1")));
    EXPECT_EQ(seen[1].action, Action::Removal);
    EXPECT_EQ(seen[1].interfaceName, narrow(interfaceOf(L"TAVRIN2")));
    EXPECT_EQ(seen[2].action, Action::Other);

    // Nothing more comes: the port record made no event.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(seen.size(), 3u);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
