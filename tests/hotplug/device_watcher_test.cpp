// The device watcher on the UI thread, against a mocked device tree: each arrival and removal
// comes as one signal, in order, while the event loop runs. Runs under umockdev's preload
// library.

#include "mock_bed.h"
#include "ui/platform/device_watcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

// One delivered event, with the thread check made inside the handler, since the receiving thread
// can't be told afterwards.
struct Seen {
    DeviceEvent event;
    bool onUiThread;
};

} // namespace

class DeviceWatcherTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Created before anything else asks whether the process is mocked.
        m_bed = std::make_unique<MockBed>();
        if (!m_bed->active())
            QSKIP("needs umockdev's preload library (umockdev-wrapper)");
    }

    // Both devices are plugged in before the watcher exists, so the test counts just the three
    // changes made below.
    void arrivalsAndRemovalsComeInOrderOnTheUiThread() {
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyACM0", "0416", "5011", "000123", "1-1");
        MockBed::UsbTty other = m_bed->addUsbTty("ttyACM1", "0403", "6001", "FT1", "1-2");
        DeviceWatcher watcher;
        QVERIFY(watcher.isWatching());
        std::vector<Seen> seen;
        connect(&watcher, &DeviceWatcher::deviceChanged, this, [&](const DeviceEvent& event) {
            seen.push_back({event, QThread::currentThread() == qApp->thread()});
        });

        // The three changes are made before the event loop gets to run, so they are waiting
        // together when the check below starts it. That tests order as well as arrival.
        m_bed->unplug(supply);
        m_bed->unplug(other);
        QVERIFY(m_bed->plug(supply));
        // Runs the event loop until three events have come, for 3 seconds at the most. A mismatch
        // leaves the function, so the loop below stays within the two arrays of three.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t{3}, 3000);
        const DeviceEvent::Action expected[] = {DeviceEvent::Action::Removal,
                                                DeviceEvent::Action::Removal,
                                                DeviceEvent::Action::Arrival};
        // The "#" at the end pins the whole serial number: "000123#" would not match a longer one
        // that begins the same way.
        const char* const names[] = {"\\USB#VID_0416&PID_5011#000123#", "#VID_0403&PID_6001#FT1#",
                                     "\\USB#VID_0416&PID_5011#000123#"};
        for (std::size_t i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].event.action, expected[i]);
            QVERIFY2(seen[i].event.interfaceName.find(names[i]) != std::string::npos,
                     seen[i].event.interfaceName.c_str());
            QVERIFY(seen[i].onUiThread);
        }
        // The bed is shared by the test functions, so the device that was plugged in again is
        // taken out.
        m_bed->unplug(supply);
    }

    // A handler that runs a nested loop (a message box) still gets the next events, in order.
    void eventsKeepComingWhileAHandlerRunsANestedLoop() {
        MockBed::UsbTty first = m_bed->addUsbTty("ttyACM2", "0416", "5011", "A1", "1-3");
        MockBed::UsbTty second = m_bed->addUsbTty("ttyACM3", "0416", "5011", "A2", "1-4");
        DeviceWatcher watcher;
        std::vector<std::string> order;
        bool nestedSawSecond = false;
        connect(&watcher, &DeviceWatcher::deviceChanged, this, [&](const DeviceEvent& event) {
            order.push_back(event.interfaceName);
            // The second event enters this handler again from inside the nested loop: it is
            // recorded, returns here, and the connection made below then quits that loop.
            if (order.size() != 1)
                return;
            QEventLoop nested;
            // Ends the nested loop if the second event doesn't come; order then still holds one
            // name and the flag stays false.
            QTimer::singleShot(3000, &nested, &QEventLoop::quit);
            // The nested loop is the receiver, so this connection goes away with it at the end of
            // the handler.
            connect(&watcher, &DeviceWatcher::deviceChanged, &nested, &QEventLoop::quit);
            nested.exec();
            nestedSawSecond = order.size() == 2;
        });
        m_bed->unplug(first);
        m_bed->unplug(second);
        // The flag is set when exactly two names are recorded, which makes both lookups below
        // valid.
        QTRY_VERIFY_WITH_TIMEOUT(nestedSawSecond, 3000);
        QVERIFY(order[0].find("#A1#") != std::string::npos);
        QVERIFY(order[1].find("#A2#") != std::string::npos);
    }

    void withoutDeviceNotificationsItStaysSilent() {
        // An empty monitor pointer stands for a system that offers no notifications; the watcher
        // must still construct.
        DeviceWatcher watcher(std::unique_ptr<HotplugMonitor>{});
        QVERIFY(!watcher.isWatching());
    }

    void cleanupTestCase() { m_bed.reset(); }

private:
    std::unique_ptr<MockBed> m_bed;
};

// The guiless main creates a QCoreApplication: an event loop without a need for a display.
QTEST_GUILESS_MAIN(DeviceWatcherTest)
#include "device_watcher_test.moc"
