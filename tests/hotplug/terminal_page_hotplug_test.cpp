// The terminal page against a mocked device tree: the port list comes from the device database,
// and unplugging and replugging the supply whose port is open closes and reopens it. Runs under
// umockdev's preload library.

#include "mock_bed.h"
#include "support/message_boxes.h"
#include "support/ui_link.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/terminal_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

class TerminalPageHotplugTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MockBed> m_bed;

    static QComboBox* ports(TerminalPage& page) { return controlAs<QComboBox>(&page, kIdPortList); }
    static QString caption(TerminalPage& page) {
        return controlAs<QPushButton>(&page, kIdOpenClose)->text();
    }
    static QStringList items(QComboBox* list) {
        QStringList all;
        for (int i = 0; i < list->count(); ++i)
            all << list->itemText(i);
        return all;
    }
    static void select(TerminalPage& page, const std::string& node) {
        QComboBox* list = ports(page);
        list->setCurrentIndex(list->findText(QString::fromStdString(node)));
    }
    // The device answers what the program wrote, so data flows both ways.
    bool roundTrip(UiLink& rig, const MockBed::UsbTty& device, std::uint8_t byte) {
        rig.link.send({&byte, 1});
        std::uint8_t got = 0;
        if (m_bed->readFromProgram(device, &got, 1, 2000) != 1 || got != byte)
            return false;
        const std::uint64_t before = rig.link.rxCount();
        const std::uint8_t reply = static_cast<std::uint8_t>(byte + 1);
        return m_bed->writeToProgram(device, &reply, 1) &&
               QTest::qWaitFor([&] { return rig.link.rxCount() == before + 1; }, 2000);
    }

private slots:
    void initTestCase() {
        m_bed = std::make_unique<MockBed>();
        if (!m_bed->active())
            QSKIP("needs umockdev's preload library (umockdev-wrapper)");
    }

    void listShowsThePortsInOrderThenRefresh() {
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyACM0", "0416", "5011", "S1", "1-1");
        MockBed::UsbTty other = m_bed->addUsbTty("ttyUSB0", "0403", "6001", "F1", "1-2");
        UiLink rig;
        TerminalPage page(rig.link, rig.channel, rig.commandSet);
        QCOMPARE(items(ports(page)), QStringList({"/dev/ttyACM0", "/dev/ttyUSB0", "Refresh"}));
        QCOMPARE(ports(page)->currentIndex(), 0);
        QCOMPARE(page.supplies().supplyCount(), 1);

        // Refresh re-reads the devices.
        m_bed->unplug(other);
        ports(page)->setCurrentIndex(ports(page)->count() - 1);
        emit ports(page)->activated(ports(page)->count() - 1);
        QCOMPARE(items(ports(page)), QStringList({"/dev/ttyACM0", "Refresh"}));
        m_bed->unplug(supply);
    }

    // The list keeps the system's order; a supply in it is what the box selects.
    void theSupplyIsSelectedWhereverItIsListed() {
        MockBed::UsbTty other = m_bed->addUsbTty("ttyACM7", "0403", "6001", "F7", "1-7");
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyUSB7", "0416", "5011", "S7", "1-8");
        UiLink rig;
        TerminalPage page(rig.link, rig.channel, rig.commandSet);
        QCOMPARE(items(ports(page)), QStringList({"/dev/ttyACM7", "/dev/ttyUSB7", "Refresh"}));
        QCOMPARE(ports(page)->currentText(), QStringLiteral("/dev/ttyUSB7"));
        QCOMPARE(ports(page)->toolTip(), QStringLiteral("/dev/ttyUSB7"));
        m_bed->unplug(supply);
        m_bed->unplug(other);
    }

    void unplugClosesAndReplugReopens() {
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyACM1", "0416", "5011", "S2", "1-3");
        UiLink rig;
        TerminalPage page(rig.link, rig.channel, rig.commandSet);
        select(page, supply.node);
        QTest::mouseClick(controlAs<QPushButton>(&page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(rig.link.isOpen());
        QCOMPARE(page.supplies().openedSupply(), 1);
        QVERIFY(roundTrip(rig, supply, 'a'));

        m_bed->unplug(supply);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.isOpen(), 3000);
        QCOMPARE(caption(page), QStringLiteral("Open SerialPort"));

        QVERIFY(m_bed->plug(supply));
        QTRY_VERIFY_WITH_TIMEOUT(rig.link.isOpen(), 3000);
        QCOMPARE(caption(page), QStringLiteral("Close SerialPort"));
        QVERIFY(roundTrip(rig, supply, 'k'));

        // A foreign device's comings and goings change nothing.
        MockBed::UsbTty other = m_bed->addUsbTty("ttyUSB1", "0403", "6001", "F2", "1-4");
        m_bed->unplug(other);
        QTest::qWait(100); // let any wrongly taken event act
        QVERIFY(rig.link.isOpen());
        m_bed->unplug(supply);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.isOpen(), 3000);
    }

    void arrivalWhileOpenForgetsTheSupply() {
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyACM2", "0416", "5011", "S3", "1-5");
        UiLink rig;
        TerminalPage page(rig.link, rig.channel, rig.commandSet);
        select(page, supply.node);
        QTest::mouseClick(controlAs<QPushButton>(&page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(rig.link.isOpen());
        // A second announcement of the same device while its port is open.
        m_bed->uevent(supply.ttyPath, "add");
        QTRY_COMPARE_WITH_TIMEOUT(page.supplies().openedSupply(), 0, 3000);
        QVERIFY(rig.link.isOpen());
        // The supply is no longer followed: its line going dead closes the port as any vanished
        // device does, but its return does not reopen it.
        m_bed->unplug(supply);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.isOpen(), 3000);
        QCOMPARE(caption(page), QStringLiteral("Open SerialPort"));
        QVERIFY(m_bed->plug(supply));
        QTest::qWait(100); // let any wrongly taken event act
        QVERIFY(!rig.link.isOpen());
        QCOMPARE(page.supplies().openedSupply(), 0);
        m_bed->unplug(supply);
    }

    void failedReopenTellsTheOperatorOnce() {
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyACM3", "0416", "5011", "S4", "1-6");
        UiLink rig;
        TerminalPage page(rig.link, rig.channel, rig.commandSet);
        select(page, supply.node);
        QTest::mouseClick(controlAs<QPushButton>(&page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(rig.link.isOpen());
        m_bed->unplug(supply);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.isOpen(), 3000);

        QVERIFY(m_bed->plug(supply));
        // Another program takes the port before the page hears of the arrival.
        const int holder = ::open(supply.node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        BoxWatcher boxes;
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 3000);
        QCOMPARE(boxes.texts.value(0),
                 QString::fromUtf8("Open Port Failed！\r\nOr it has been used！"));
        QVERIFY(!rig.link.isOpen());
        QCOMPARE(page.supplies().openedSupply(), 0);
        ::close(holder);
        m_bed->unplug(supply);
    }
};

QTEST_MAIN(TerminalPageHotplugTest)
#include "terminal_page_hotplug_test.moc"
