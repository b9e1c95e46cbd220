// The operator's envelope in the real main window, offscreen, against psu-sim on a pty: a voltage
// set at RAMP from either panel, the output switched off before the port closes (OFFONEXIT), and
// the Monitor tab's events (ONTIME, an output that a protection trip switched off). What went on
// the wire is read from the simulator's log.

#include "core/link/operator_exchange.h"
#include "core/protocol/float_order.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/supply_registers.h"
#include "sim/sim_process.h"
#include "sim_window_fixture.h"
#include "support/message_boxes.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/output_events_view.h"
#include "ui/terminal_page.h"
#include "ui/voltage_ramp_driver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

// The values of the voltage set commands the simulator received, in order, and when each came.
std::vector<LoggedLine> voltageSets(const std::string& log) {
    std::vector<LoggedLine> sets;
    for (const LoggedLine& line : receivedLines(readSimLog(log))) {
        if (line.text.rfind("VSET1:", 0) == 0)
            sets.push_back({line.seconds, line.text.substr(6)});
    }
    return sets;
}

std::string lastValue(const std::vector<LoggedLine>& sets) {
    return sets.empty() ? std::string() : sets.back().text;
}

// Consecutive values at most `step` volts apart.
bool noJump(const std::vector<LoggedLine>& sets, double step) {
    for (std::size_t i = 1; i < sets.size(); ++i) {
        if (std::abs(std::stod(sets[i].text) - std::stod(sets[i - 1].text)) > step + 1e-9)
            return false;
    }
    return true;
}

} // namespace

class SafetyTest : public SimWindowFixture {
    Q_OBJECT

    TerminalPage* page() const { return &m_w->terminalPage(); }
    std::string received() const { return loggedBytes(readSimLog(m_log), true); }
    bool receivedHas(const std::string& bytes) const {
        return received().find(bytes) != std::string::npos;
    }

    void settings(const QByteArray& bytes) {
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void start(const QByteArray& limits, const std::vector<std::string>& simSwitches = {}) {
        settings("[LIMITS]\r\n" + limits);
        std::vector<std::string> switches = simSwitches;
        switches.insert(switches.end(), {"--log", m_log});
        QVERIFY(m_sim->start(switches));
        openWindow();
    }
    // A window that reads the settings file as it stands, with the simulator's port open.
    void openWindow() {
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        controlAs<QComboBox>(page(), kIdPortList)
            ->setEditText(QString::fromStdString(m_sim->port()));
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QVERIFY(m_w->link().isOpen());
    }
    void send(const char16_t* command) {
        m_w->sendTextCommand(command);
        const std::string line = QString::fromUtf16(command).toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(receivedHas(line), kWaitMs);
    }
    void clickVoltageSet(const QString& value) {
        auto* edit = controlAs<QLineEdit>(m_w.get(), kIdEditVoltage);
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, value);
        QTest::mouseClick(controlAs<QPushButton>(m_w.get(), kIdButtonVset), Qt::LeftButton);
    }
    void closePort() {
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QVERIFY(!m_w->link().isOpen());
    }
    const QStringList& events() const { return m_w->monitorPage().outputEvents().events(); }

private slots:
    void init() { QVERIFY(setUpSim()); }
    void cleanup() {
        const QStringList boxes = tearDownSim();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('|')));
    }

    // 0 to 10 V at 5 V/s: the supply's setpoint is asked first, then ten values of at most 1 V
    // each go out, rising, over about 2 s, the last one 10.00.
    void aClickRampsTheVoltageSet() {
        start("RAMP=5.00\r\n");
        send(u"VSET1:0.00\n");
        clickVoltageSet(QStringLiteral("10"));
        QTRY_COMPARE_WITH_TIMEOUT(lastValue(voltageSets(m_log)), std::string("10.00"), kWaitMs);
        const auto sets = voltageSets(m_log);
        QCOMPARE(sets.size(), std::size_t(11));
        // The ramp's start is read before its first step (the state read after the open may be
        // going on around them: its queries and the steps do not wait for each other).
        const std::string bytes = received();
        QVERIFY2(bytes.find("VSET1?") < bytes.find("VSET1:1.00"), bytes.c_str());
        QVERIFY(noJump(sets, 1.0));
        for (std::size_t i = 1; i < sets.size(); ++i)
            QVERIFY2(std::stod(sets[i].text) > std::stod(sets[i - 1].text), sets[i].text.c_str());
        const double spread = sets.back().seconds - sets[1].seconds;
        // Loose: the simulator stamps a step when it reads it, which a loaded machine may delay.
        QVERIFY2(spread >= 1.2 && spread < 15.0, std::to_string(spread).c_str());
        QVERIFY(!m_w->voltageRamp().active());
    }

    // A new value while the ramp rises turns it round where it stands: no jump, no new read of
    // the start (the one other "VSET1?" is the state read after the open).
    void aNewValueMidRampTurnsWithoutAJump() {
        start("RAMP=5.00\r\n");
        send(u"VSET1:0.00\n");
        clickVoltageSet(QStringLiteral("10.00"));
        QTRY_VERIFY_WITH_TIMEOUT(voltageSets(m_log).size() >= 4, kWaitMs); // 3.00 V reached
        clickVoltageSet(QStringLiteral("1.00"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->voltageRamp().active(), kWaitMs);
        // The simulator logs a value after reading it, which may come after the ramp's end.
        QTRY_COMPARE_WITH_TIMEOUT(lastValue(voltageSets(m_log)), std::string("1.00"), kWaitMs);
        const auto sets = voltageSets(m_log);
        QVERIFY(noJump(sets, 1.0));
        QVERIFY(std::stod(sets[sets.size() - 2].text) > 1.0); // it came down to 1.00
        const std::string bytes = received();
        std::size_t reads = 0;
        for (std::size_t at = bytes.find("VSET1?"); at != std::string::npos;
             at = bytes.find("VSET1?", at + 1))
            ++reads;
        QCOMPARE(reads, std::size_t(2));
    }

    // Closing the port mid-ramp leaves the last value sent; nothing more goes out.
    void closingThePortStopsTheRamp() {
        start("RAMP=5.00\r\n");
        send(u"VSET1:0.00\n");
        clickVoltageSet(QStringLiteral("10.00"));
        QTRY_VERIFY_WITH_TIMEOUT(voltageSets(m_log).size() >= 3, kWaitMs);
        closePort();
        QVERIFY(!m_w->voltageRamp().active());
        const auto before = voltageSets(m_log);
        QTest::qWait(600);
        QCOMPARE(voltageSets(m_log).size(), before.size());
        QVERIFY(lastValue(before) != "10.00");
    }

    // The Modbus panel's voltage write ramps as well: the byte order is confirmed, the setpoint
    // read, and the 10H writes step from 12.00 down to 8.50.
    void theModbusPanelsVoltageWriteRamps() {
        start("RAMP=5.00\r\n", {"--float-order", "0"});
        QTest::mouseClick(controlAs<QCheckBox>(page(), kIdModbusMode), Qt::LeftButton);
        ModbusPanel& panel = m_w->modbusPanel();
        QVERIFY(panel.isVisible());
        // A settings file without the order key leaves it at 0 (DCBA), the simulator's.
        QCOMPARE(m_w->commandSetState().floatOrder(), 0);
        auto* edit = controlAs<QLineEdit>(&panel, 1020);
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("8.50"));
        QTest::mouseClick(controlAs<QPushButton>(&panel, 1153), Qt::LeftButton);
        const std::string header("\x01\x10\x00\x04\x00\x02\x04", 7);
        const auto writes = [&] {
            std::vector<float> values;
            const std::string bytes = received();
            for (std::size_t at = bytes.find(header); at != std::string::npos;
                 at = bytes.find(header, at + 1)) {
                if (at + header.size() + 4 > bytes.size())
                    break;
                FloatBytes data{};
                for (std::size_t i = 0; i < 4; ++i)
                    data[i] = static_cast<std::uint8_t>(bytes[at + header.size() + i]);
                values.push_back(bytesToFloat(data, 0));
            }
            return values;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!writes().empty() && writes().back() == 8.5f, kWaitMs);
        QCOMPARE(writes(), (std::vector<float>{11.0f, 10.0f, 9.0f, 8.5f}));
    }

    // OFFONEXIT=1: "Close SerialPort" writes "OUT0" last, then the port closes; with 0 it does not.
    void closeSerialPortSwitchesTheOutputOffFirst() {
        start("OFFONEXIT=1\r\n");
        send(u"OUT1\n");
        closePort();
        QTRY_VERIFY_WITH_TIMEOUT(receivedHas("OUT1\nOUT0\n"), kWaitMs);
        const std::string bytes = received();
        QCOMPARE(bytes.substr(bytes.size() - 5), std::string("OUT0\n"));

        // A window that starts with OFFONEXIT=0 adds nothing at the close.
        m_w.reset();
        settings("[LIMITS]\r\nOFFONEXIT=0\r\n");
        openWindow();
        send(u"VSET1:5.00\n");
        closePort();
        QTest::qWait(300);
        const std::string after = received();
        QCOMPARE(after.find("OUT0", after.rfind("VSET1:5.00\n")), std::string::npos);
    }

    // Closing the window in Modbus mode writes the output coil off before the port goes.
    void closingTheWindowSwitchesTheOutputOffInModbus() {
        start("OFFONEXIT=1\r\n");
        QTest::mouseClick(controlAs<QCheckBox>(page(), kIdModbusMode), Qt::LeftButton);
        m_w->close();
        QVERIFY(!m_w->link().isOpen());
        const std::string coilOff("\x01\x05\x00\x01\x00\x00\x9C\x0A", 8);
        QTRY_VERIFY_WITH_TIMEOUT(receivedHas(coilOff), kWaitMs);
        const std::string bytes = received();
        QCOMPARE(bytes.substr(bytes.size() - coilOff.size()), coilOff);
    }

    // An over-voltage trip switches the output off by itself: the Monitor tab shows it with the
    // supply's word on why, and nothing switches the output back on.
    void aProtectionTripIsShownAsAnEvent() {
        start("");
        QVERIFY(m_w->monitorPage().start());
        send(u"OUT1\n");
        QTRY_VERIFY_WITH_TIMEOUT(receivedHas("MOUT1?") && m_w->monitorPage().readings() >= 3,
                                 kWaitMs);
        send(u"OVP1\n");
        send(u"OVP1:05.00\n"); // below the 12 V the output holds: it trips at once
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), qsizetype(1), kWaitMs);
        const QString line = events().front();
        QVERIFY2(line.contains(QStringLiteral("output went off by itself (the supply reports a "
                                              "protection trip; OVP on); last reading 12.00 V")),
                 qPrintable(line));
        QTest::qWait(1500); // more polls: the output stays off
        QCOMPARE(events().size(), qsizetype(1));
        const std::string bytes = received();
        QVERIFY(bytes.find("OUT1\n", bytes.find("OVP1:05.00\n")) == std::string::npos);
        QVERIFY(bytes.find("OUT0\n") == std::string::npos);
    }

    // The same trip in Modbus mode: the cause comes from the protection coils, which tell that OVP
    // is on but not that it tripped.
    void aProtectionTripIsShownAsAnEventInModbus() {
        start("", {"--float-order", "0"});
        QTest::mouseClick(controlAs<QCheckBox>(page(), kIdModbusMode), Qt::LeftButton);
        QCOMPARE(m_w->commandSetState().floatOrder(), 0);
        QVERIFY(m_w->monitorPage().start());
        const auto write = [this](const ModbusFrame& frame) {
            const std::string bytes(reinterpret_cast<const char*>(frame.data()),
                                    std::size_t(frame.length));
            m_w->exchanges().submitOperator(
                operatorExchange({frame.data(), std::size_t(frame.length)}));
            QTRY_VERIFY_WITH_TIMEOUT(receivedHas(bytes), kWaitMs);
        };
        write(buildWriteCoil(1, kCoilOvpOn, true));
        write(buildWriteCoil(1, kCoilOutput, true));
        const qsizetype before = qsizetype(m_w->monitorPage().readings());
        QTRY_VERIFY_WITH_TIMEOUT(qsizetype(m_w->monitorPage().readings()) >= before + 2, kWaitMs);
        write(buildWriteRegisters(1, kRegisterOvp, floatToBytes(5.0f, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), qsizetype(1), kWaitMs);
        QVERIFY2(events().front().contains(QStringLiteral(
                     "output went off by itself (OVP on; the supply does not say which tripped)")),
                 qPrintable(events().front()));
    }

    // ONTIME=1: the output is switched off about a second after it went on, and the tab says so.
    void onTimeSwitchesTheOutputOff() {
        start("ONTIME=1\r\n");
        QVERIFY(m_w->monitorPage().start());
        send(u"OUT1\n");
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), qsizetype(1), kWaitMs);
        QVERIFY2(events().front().contains(QStringLiteral("ONTIME is 1 s")),
                 qPrintable(events().front()));
        QTRY_VERIFY_WITH_TIMEOUT(receivedHas("OUT1\n") &&
                                     received().find("OUT0\n", received().find("OUT1\n")) !=
                                         std::string::npos,
                                 kWaitMs);
    }
};

QTEST_MAIN(SafetyTest)
#include "safety_test.moc"
