// The Monitor tab inside the real main window, against psu-sim on a pseudo-terminal: polling in
// both command sets with the readings following the simulator's load, misses counted and never
// plotted until polling pauses, the port closing under a running poll, recording through the
// file dialog and a recording that cannot go on, the settings kept in their own section, the
// traffic log of the terminal page, and every control reachable and named. The energy and charge
// against the recording and the load's physics, markers in the plot and the file, a recording
// replayed, and the Monitor detached into a window of its own and back.

#include "support/message_boxes.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/supply_state_row.h"
#include "ui/terminal_page.h"
#include "ui/traffic_log_box.h"
#include "ui/widgets/strip_chart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "core/monitor/recording_reader.h"
#include "panels/monitor_text.h"

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int kWait = 10000;

// The simulator's load steps between 10 ohms (12 V at 1.2 A: CV) and 4 ohms (the 2 A limit: CC
// at 8 V) every second.
const QStringList kSteppedLoad{"--output-on", "--load-profile", "steps:10,4@1"};

// One row of what the monitor recorded: volts, amperes, watts, mode, and its seconds.
struct Row {
    QString volts, amps, watts, mode;
    double seconds = 0.0;
    QString text() const { return volts + "," + amps + "," + watts + "," + mode; }
};

QList<Row> csvRows(const QString& path) {
    QFile file(path);
    QList<Row> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    // The piece after the last line feed is no row (yet).
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        // The six columns of the reading, then energy_Wh, charge_Ah and the marker.
        if (cells.size() == 9)
            rows.append({cells[2], cells[3], cells[4], cells[5], cells[1].toDouble()});
    }
    return rows;
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll())
                                          : QStringLiteral("<missing>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Answers the next file dialog that comes up: keeps the file it proposed, then accepts `path`
// (or cancels it when `path` is empty).
class FileDialogAnswer : public QObject {
public:
    explicit FileDialogAnswer(QString path) : m_path(std::move(path)) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            m_timer.stop();
            proposed = dialog->selectedFiles().value(0);
            if (m_path.isEmpty()) {
                dialog->reject();
                return;
            }
            // The dialog leaves its name field alone while the field has the keyboard focus,
            // which it gets when the window becomes active: sooner or later, as the machine is
            // loaded.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->setDirectory(QFileInfo(m_path).absolutePath());
            dialog->selectFile(QFileInfo(m_path).fileName());
            // As the dialog's Save button does, at once.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        m_timer.start(10);
    }
    QString proposed;

private:
    QString m_path;
    QTimer m_timer;
};

} // namespace

class MonitorPageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ScratchFolder> m_dir;
    QProcess m_sim;
    QString m_port;
    std::unique_ptr<MainWindow> m_w;

    QString path(const char* name) const { return m_dir->filePath(QString::fromLatin1(name)); }
    MonitorPage& page() const { return m_w->monitorPage(); }
    // On the tab, or in the Monitor's own window while it is detached.
    template <typename T> T* named(const QString& accessibleName) const {
        QList<T*> widgets = page().findChildren<T*>();
        if (page().detachedWindow() != nullptr)
            widgets += page().detachedWindow()->findChildren<T*>();
        for (T* widget : widgets) {
            if (widget->accessibleName() == accessibleName)
                return widget;
        }
        return nullptr;
    }
    QString readout(const char* name) const {
        return named<QLabel>(QString::fromLatin1(name))->text();
    }
    QPushButton* button(const char* accessibleName) const {
        return named<QPushButton>(QString::fromLatin1(accessibleName));
    }

    bool startSim(const QStringList& arguments) {
        m_sim.start(QStringLiteral(TAVRIN_SIM), arguments + QStringList{"--log", path("sim.log")});
        if (!m_sim.waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return m_sim.canReadLine(); }, kWait))
            return false;
        const QByteArray line = m_sim.readLine().trimmed();
        m_port = line.startsWith("port: ") ? QString::fromLatin1(line.mid(6)) : QString();
        return !m_port.isEmpty();
    }
    void stopSim() {
        if (m_sim.state() == QProcess::NotRunning)
            return;
        m_sim.terminate();
        if (!m_sim.waitForFinished(5000)) {
            m_sim.kill();
            m_sim.waitForFinished(5000);
        }
    }
    // The main window with the port open, the Monitor tab shown.
    void openWindow(CommandMode mode = CommandMode::Text) {
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        m_w->terminalPage().choosePort(m_port);
        m_w->terminalPage().openClose();
        QVERIFY(m_w->link().isOpen());
        if (mode == CommandMode::Modbus) {
            auto* box = controlAs<QCheckBox>((&m_w->terminalPage()), 1016);
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QVERIFY(m_w->commandSetState().modbus());
        }
        m_w->tab()->setCurrentWidget(&page());
        named<QSpinBox>(QStringLiteral("Poll interval"))->setValue(100);
    }
    void clickStart() { QTest::mouseClick(button("Start or stop polling"), Qt::LeftButton); }

private slots:
    void init() {
        m_dir = std::make_unique<ScratchFolder>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup() {
        m_w.reset();
        stopSim();
        m_dir.reset();
    }

    void readingsFollowTheLoad_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("modbus");
        QTest::newRow("text") << QByteArray() << QStringList() << false;
        QTest::newRow("modbus slave 7, order 2")
            << QByteArray("[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n"
                          "[MODBUS]\r\nID=07\r\nFLOATID=2\r\n")
            << QStringList{"--slave", "7", "--float-order", "2"} << true;
    }
    void readingsFollowTheLoad() {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, simArguments);
        QFETCH(bool, modbus);
        if (!settings.isEmpty())
            writeFile(path("param.ini"), settings);
        QVERIFY(startSim(kSteppedLoad + simArguments));
        openWindow(modbus ? CommandMode::Modbus : CommandMode::Text);

        QVERIFY(page().startRecording(path("run.csv")));
        QVERIFY(page().polling());
        QCOMPARE(page().statusText(), QStringLiteral("Polling every 100 ms"));
        // Two and a half steps of the load.
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 25, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(page().series().readingCount() >= 25, kWait);
        clickStart();
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(), QStringLiteral("Polling stopped."));
        QCOMPARE(button("Start or stop polling")->text(), QStringLiteral("Start"));
        page().stopRecording();

        const QList<Row> rows = csvRows(path("run.csv"));
        QCOMPARE(rows.size(), qsizetype(page().readings()));
        QCOMPARE(page().series().readingCount(), std::size_t(page().readings()));
        QCOMPARE(page().misses(), std::uint64_t(0));
        QCOMPARE(named<QLabel>(QStringLiteral("Missed polls"))->text(), QStringLiteral("0 missed"));
        // Every reading is one of the two states of the load, and both were seen. A poll asks
        // for one value after the other, so one that spans a step of the load may take some
        // values before it and some after: at most one such poll per step.
        const Row cv{"12.00", "1.200", "14.40", "CV"};
        const Row cc{"8.00", "2.000", "16.00", "CC"};
        int cvRows = 0;
        int ccRows = 0;
        int acrossAStep = 0;
        for (const Row& row : rows) {
            // Over Modbus the power is the poll's own volts times amperes.
            const QString product =
                QString::number(row.volts.toDouble() * row.amps.toDouble(), 'f', 2);
            QVERIFY2((row.volts == cv.volts || row.volts == cc.volts) &&
                         (row.amps == cv.amps || row.amps == cc.amps) &&
                         (row.watts == cv.watts || row.watts == cc.watts ||
                          (modbus && row.watts == product)) &&
                         (row.mode == cv.mode || row.mode == cc.mode),
                     qPrintable(row.text()));
            if (row.text() == cv.text())
                ++cvRows;
            else if (row.text() == cc.text())
                ++ccRows;
            else
                ++acrossAStep;
        }
        QVERIFY(cvRows > 0 && ccRows > 0);
        const double steps = rows.last().seconds - rows.first().seconds + 1.0;
        QVERIFY2(acrossAStep <= steps, qPrintable(QString::number(acrossAStep)));
        // The readouts show the last reading.
        const Row shown{readout("Output voltage"), readout("Output current"),
                        readout("Output power"), readout("Output mode")};
        QCOMPARE(shown.text(), rows.last().text());

        // Only the monitor's queries went out, in the command set chosen.
        const QString log = readFile(path("sim.log"));
        QVERIFY(log.contains(modbus ? QStringLiteral("RX 07 03 00 00 00 02")
                                    : QStringLiteral("RX 56 4F 55 54 31 3F 0A")));
        QVERIFY(!log.contains(modbus ? QStringLiteral("RX 56 4F 55 54") // VOUT
                                     : QStringLiteral("RX 07 03")));
    }

    // Queries and writes from the command panels while polling runs: each holds the queue until
    // its answer is in, so no poll takes that answer for its own (POWER?'s "14.40" would pass for
    // a voltage) and no poll misses.
    void operatorRequestsBetweenPolls_data() {
        QTest::addColumn<bool>("modbus");
        QTest::newRow("text") << false;
        QTest::newRow("modbus") << true;
    }
    void operatorRequestsBetweenPolls() {
        QFETCH(bool, modbus);
        writeFile(path("param.ini"),
                  "[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\n"
                  "ID=01\r\nFLOATID=0\r\n");
        QVERIFY(startSim(kSteppedLoad));
        openWindow(modbus ? CommandMode::Modbus : CommandMode::Text);
        QVERIFY(page().startRecording(path("run.csv")));
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 2, kWait);
        for (int i = 0; i < 12; ++i) {
            if (modbus) {
                // The Modbus panel's VSET write (12.00 again) and its VOUT read.
                QTest::mouseClick(controlAs<QPushButton>((&m_w->modbusPanel()), 1153),
                                  Qt::LeftButton);
                QTest::mouseClick(controlAs<QPushButton>((&m_w->modbusPanel()), 1157),
                                  Qt::LeftButton);
            } else {
                m_w->sendTextCommand(u"POWER?\n");
                m_w->sendTextCommand(u"VSET1:12.00\n");
                m_w->sendTextCommand(u"IOUT1?\n");
            }
            QTest::qWait(20 + 13 * i % 70);
        }
        const std::uint64_t readings = page().readings();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= readings + 3, kWait);
        page().stop();
        page().stopRecording();
        QCOMPARE(page().misses(), std::uint64_t(0));
        const QList<Row> rows = csvRows(path("run.csv"));
        QVERIFY(rows.size() >= 5);
        for (const Row& row : rows) {
            QVERIFY2((row.volts == "12.00" || row.volts == "8.00") &&
                         (row.amps == "1.200" || row.amps == "2.000"),
                     qPrintable(row.text()));
        }
        // Every request reached the supply.
        const QString log = readFile(path("sim.log"));
        const QString write = QStringLiteral("RX 01 10 00 04 00 02 04 00 00 40 41");
        const QString vset = QStringLiteral("56 53 45 54 31 3A 31 32 2E 30 30 0A");
        QCOMPARE(log.count(modbus ? write : vset), 12);
    }

    // VSET and ISET beside the readings: first what the supply was read to hold, then each
    // setpoint written, whichever panel wrote it, in both command sets.
    void setpointsDrawnWhereKnown_data() {
        QTest::addColumn<bool>("modbus");
        QTest::newRow("text") << false;
        QTest::newRow("modbus") << true;
    }
    void setpointsDrawnWhereKnown() {
        QFETCH(bool, modbus);
        writeFile(path("param.ini"),
                  "[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\n"
                  "ID=01\r\nFLOATID=2\r\n");
        QVERIFY(startSim(kSteppedLoad + QStringList{"--float-order", "2"}));
        openWindow(modbus ? CommandMode::Modbus : CommandMode::Text);
        const SupplyStateRow& state = m_w->supplyStateRow();
        QTRY_VERIFY_WITH_TIMEOUT(state.state().read, kWait);
        const float heldVolts = state.state().setpoint(Setpoint::Voltage);
        const float heldAmps = state.state().setpoint(Setpoint::Current);
        QVERIFY(heldVolts != 9.5F);

        clickStart();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 3, kWait);
        const SetpointTrack& track = page().setpoints();
        QCOMPARE(track.at(Setpoint::Voltage, page().series().firstSeconds()), heldVolts);
        QCOMPARE(track.at(Setpoint::Current, page().series().firstSeconds()), heldAmps);

        if (modbus) {
            controlAs<QLineEdit>((&m_w->modbusPanel()), kIdPanelVoltageEdit)
                ->setText(QStringLiteral("9.50"));
            QTest::mouseClick(controlAs<QPushButton>((&m_w->modbusPanel()), kIdPanelWriteVoltage),
                              Qt::LeftButton);
        } else {
            m_w->sendTextCommand(u"VSET1:9.50\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(track.changeCount(Setpoint::Voltage) == 2, kWait);
        const std::uint64_t readings = page().readings();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= readings + 2, kWait);
        page().stop();
        const double newest = page().series().newestSeconds();
        QCOMPARE(track.at(Setpoint::Voltage, newest), 9.5F);
        QCOMPARE(track.at(Setpoint::Current, newest), heldAmps);
        const auto drawn = track.stretches(Setpoint::Voltage, 0.0, newest, newest);
        QCOMPARE(drawn.size(), std::size_t(2));
        QCOMPARE(drawn.front().value, heldVolts);
        QCOMPARE(drawn.back().value, 9.5F);
        QCOMPARE(drawn.front().to, drawn.back().from);

        // The cursor reads them at the newest reading.
        StripChart* chart = page().chart();
        chart->setTimeSpan(StripChart::TimeSpan::WholeRun);
        chart->repaint();
        chart->setCursorAt(chart->columnAt(newest));
        QTRY_VERIFY(chart->cursorReading().has_value());
        QVERIFY2(chart->cursorReading()->text.contains(QStringLiteral("set 9.50 V")),
                 qPrintable(chart->cursorReading()->text));

        // A closed port makes them unknown.
        m_w->terminalPage().openClose();
        QVERIFY(!m_w->link().isOpen());
        QCOMPARE(track.changeCount(Setpoint::Voltage), std::size_t(3));
    }

    // The operator picks another float byte order while polling: the polls follow it at once
    // (no Stop and Start), so the readings in the supply's order come back only when its order is
    // picked again, and a wrong order shows as misses, never as values.
    void floatOrderChangeAppliesWhilePolling() {
        writeFile(path("param.ini"),
                  "[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\n"
                  "ID=01\r\nFLOATID=0\r\n");
        QVERIFY(startSim({"--output-on", "--float-order", "2"}));
        openWindow(CommandMode::Modbus);
        QVERIFY(page().start());
        // Order 0 against a supply in order 2: 12.00 V reads as 3.015625, no reading.
        QTRY_VERIFY_WITH_TIMEOUT(page().misses() >= 1, kWait);
        QCOMPARE(page().readings(), std::uint64_t(0));
        QVERIFY(page().polling());
        const auto radio = [this](int id) {
            QTest::mouseClick(controlAs<QAbstractButton>((&m_w->modbusPanel()), id),
                              Qt::LeftButton);
        };
        radio(1211); // CDAB(2)
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 3, kWait);
        QVERIFY(page().polling());
        QCOMPARE(readout("Output voltage"), QStringLiteral("12.00"));

        // Back to order 0: misses until polling pauses, with the order named.
        radio(1209);
        QTRY_VERIFY_WITH_TIMEOUT(!page().polling(), kWait);
        QVERIFY2(
            page().statusText().contains(QStringLiteral(
                "03H 0000H: value 3.01562 is no reading of the supply in byte order 0 (DCBA)")),
            qPrintable(page().statusText()));
    }

    // The operator types another RS485 ID while polling: the polls go to the new address from
    // the next one on (no Stop and Start), and an ID that is no address stops them, saying why.
    void addressChangeAppliesWhilePolling() {
        writeFile(path("param.ini"),
                  "[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\n"
                  "ID=07\r\nFLOATID=0\r\n");
        QVERIFY(startSim({"--output-on", "--slave", "7"}));
        openWindow(CommandMode::Modbus);
        QVERIFY(page().start());
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 2, kWait);
        // Typed on the terminal page and left, as the operator does.
        m_w->tab()->setCurrentIndex(0);
        auto* id = controlAs<QLineEdit>((&m_w->terminalPage()), kIdRs485Id);
        auto* elsewhere = controlAs<QWidget>((&m_w->terminalPage()), kIdSendEdit);
        const auto enterId = [&](const QString& text) {
            id->setFocus();
            QTRY_VERIFY(id->hasFocus());
            id->setText(text);
            elsewhere->setFocus();
            QTRY_VERIFY(elsewhere->hasFocus());
        };

        // Nothing answers slave 1: the polls miss until polling pauses, and no reading comes
        // after the change.
        enterId(QStringLiteral("01"));
        const std::uint64_t readings = page().readings();
        QTRY_VERIFY_WITH_TIMEOUT(!page().polling(), 3 * kWait);
        QCOMPARE(page().readings(), readings);
        QCOMPARE(page().statusText(),
                 QStringLiteral("Polling paused: 03H 0000H: no answer within 75 ms (5 polls in a "
                                "row). Press Start to try again."));

        enterId(QStringLiteral("07"));
        QVERIFY(page().start());
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 2, kWait);
        enterId(QString());
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(), QString::fromLatin1(kInvalidSlaveText));
    }

    void missesCountedNeverPlotted_data() {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("modbus");
        QTest::addColumn<QString>("reason");
        QTest::newRow("silent, text") << QStringList{"--silent"} << false
                                      << "VOUT1?: no answer within 300 ms (5 polls in a row)";
        QTest::newRow("silent, modbus") << QStringList{"--silent"} << true
                                        << "03H 0000H: no answer within 75 ms (5 polls in a row)";
        QTest::newRow("bad CRC, modbus")
            << QStringList{"--bad-crc"} << true << "03H 0000H: CRC error (5 polls in a row)";
        QTest::newRow("wrong slave, modbus")
            << QStringList{"--wrong-slave"} << true
            << "03H 0000H: from slave 2, asked 1 (5 polls in a row)";
    }
    void missesCountedNeverPlotted() {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, modbus);
        QFETCH(QString, reason);
        QVERIFY(startSim(kSteppedLoad + simArguments));
        openWindow(modbus ? CommandMode::Modbus : CommandMode::Text);
        QVERIFY(page().startRecording(path("misses.csv")));

        QTRY_VERIFY_WITH_TIMEOUT(!page().polling(), 3 * kWait);
        QCOMPARE(page().misses(), std::uint64_t(5));
        QCOMPARE(named<QLabel>(QStringLiteral("Missed polls"))->text(), QStringLiteral("5 missed"));
        QCOMPARE(page().statusText(),
                 QStringLiteral("Polling paused: %1. Press Start to try again.").arg(reason));
        QVERIFY(page().series().empty());
        QCOMPARE(page().recordedRows(), std::uint64_t(0));
        QCOMPARE(readout("Output voltage"), QStringLiteral("-"));
        QVERIFY(!named<QLabel>(QStringLiteral("Output voltage"))->isEnabled());

        // Nothing more is sent once polling paused.
        const qint64 logged = QFileInfo(path("sim.log")).size();
        QTest::qWait(500);
        QCOMPARE(QFileInfo(path("sim.log")).size(), logged);
        // Start tries again, from a count of zero.
        clickStart();
        QVERIFY(page().polling());
        QTRY_COMPARE_WITH_TIMEOUT(page().misses(), std::uint64_t(1), kWait);
        page().stop();
    }

    // The supply goes while polled (psu-sim killed: its terminal hangs up, as an adapter pulled
    // out does): the window ends up as after "Close SerialPort", with no message.
    void supplyGoneStopsPollingAsCloseDoes() {
        QVERIFY(startSim(kSteppedLoad));
        openWindow();
        BoxWatcher boxes;
        clickStart();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 2, kWait);
        m_sim.kill();
        QVERIFY(m_sim.waitForFinished(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->link().isOpen(), kWait);
        QVERIFY(m_w->link().lost());
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(), QStringLiteral("Polling stopped: the port closed."));
        QCOMPARE(controlAs<QPushButton>(&m_w->terminalPage(), kIdOpenClose)->text(),
                 QStringLiteral("Open SerialPort"));
        QVERIFY(controlAs<QComboBox>(&m_w->terminalPage(), kIdPortList)->isEnabled());
        QVERIFY(boxes.texts.isEmpty());
    }

    void portClosingStopsPolling() {
        QVERIFY(startSim(kSteppedLoad));
        openWindow();
        clickStart();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 3, kWait);
        m_w->terminalPage().openClose(); // "Close SerialPort"
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(), QStringLiteral("Polling stopped: the port closed."));
        const std::size_t plotted = page().series().readingCount();

        // Start with the port closed tells the operator where to open it.
        clickStart();
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(),
                 QStringLiteral("The port is not open: open it on the \"Serial Debuger\" tab, "
                                "then press Start."));
        // Reopened, Start resumes the same run.
        m_w->terminalPage().openClose();
        clickStart();
        QVERIFY(page().polling());
        QTRY_VERIFY_WITH_TIMEOUT(page().series().readingCount() >= plotted + 3, kWait);
        QCOMPARE(page().misses(), std::uint64_t(0));
        // Switching the command set stops a running poll.
        auto* modbusBox = controlAs<QCheckBox>((&m_w->terminalPage()), 1016);
        QTest::mouseClick(modbusBox, Qt::LeftButton, {}, QPoint(5, modbusBox->height() / 2));
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(), QStringLiteral("Polling stopped: the command set changed. "
                                                     "Press Start to poll in the new one."));
    }

    void modbusNeedsAnAddressAndAnOrder_data() {
        QTest::addColumn<QByteArray>("modbusSection");
        QTest::addColumn<QString>("status");
        const QString address = QStringLiteral(
            "Modbus slave address unusable: set \"ModBus RS485_ID:\" to 1 to 247, then press "
            "Start.");
        QTest::newRow("broadcast") << QByteArray("ID=00\r\nFLOATID=0") << address;
        QTest::newRow("no number") << QByteArray("ID=x\r\nFLOATID=0") << address;
        QTest::newRow("order 7") << QByteArray("ID=01\r\nFLOATID=7")
                                 << QStringLiteral("No float byte order chosen: pick one in the "
                                                   "Modbus panel, then press Start.");
    }
    void modbusNeedsAnAddressAndAnOrder() {
        QFETCH(QByteArray, modbusSection);
        QFETCH(QString, status);
        writeFile(path("param.ini"), "[SETVAL]\r\nVSET=12.00\r\n[MODBUS]\r\n" + modbusSection);
        QVERIFY(startSim(kSteppedLoad));
        openWindow(CommandMode::Modbus);
        clickStart();
        QVERIFY(!page().polling());
        QCOMPARE(page().statusText(), status);
        QTest::qWait(300);
        QVERIFY(!readFile(path("sim.log")).contains(QStringLiteral("RX")));
    }

    void recordButtonProposesANameAndKeepsTheFolder() {
        QDir(m_dir->path()).mkdir(QStringLiteral("runs"));
        const QString runs = path("runs");
        writeFile(path("param.ini"),
                  "[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\n"
                  "ID=01\r\nFLOATID=0\r\n[MONITOR]\r\nFOLDER=" +
                      QFile::encodeName(runs) + "\r\nINTERVAL=200\r\n");
        QVERIFY(startSim(kSteppedLoad));
        openWindow();
        named<QSpinBox>(QStringLiteral("Poll interval"))->setValue(200);
        QPushButton* record = button("Record readings to a CSV file");
        QCOMPARE(record->text(), QStringLiteral("Record..."));
        {
            // Cancelled: nothing recorded, nothing polled.
            FileDialogAnswer cancel{QString()};
            QTest::mouseClick(record, Qt::LeftButton);
            QVERIFY(!page().recording() && !page().polling());
        }
        QDir(m_dir->path()).mkdir(QStringLiteral("elsewhere"));
        const QString chosen = path("elsewhere") + QStringLiteral("/bench run.csv");
        FileDialogAnswer answer(chosen);
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(QFileInfo(answer.proposed)
                    .fileName()
                    .contains(
                        QRegularExpression(QStringLiteral("^tavrin-20[0-9]{6}-[0-9]{6}\\.csv$"))));
        QCOMPARE(QFileInfo(answer.proposed).absolutePath(), runs);
        // Recording starts polling too.
        QVERIFY(page().recording() && page().polling());
        QCOMPARE(record->text(), QStringLiteral("Stop recording"));
        QTRY_VERIFY_WITH_TIMEOUT(page().recordedRows() >= 3, kWait);
        // The count is brought up to date once a second, never ahead of the recorder.
        const QRegularExpression shown(
            QStringLiteral("^Recording to bench run\\.csv: ([0-9]+) rows$"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            shown.match(named<QLabel>(QStringLiteral("Recording status"))->text())
                    .captured(1)
                    .toULongLong() >= 3,
            qPrintable(named<QLabel>(QStringLiteral("Recording status"))->text() +
                       QStringLiteral(" / %1 rows, status: ").arg(page().recordedRows()) +
                       named<QLabel>(QStringLiteral("Monitor status"))->text()),
            kWait);
        QVERIFY(shown.match(named<QLabel>(QStringLiteral("Recording status"))->text())
                    .captured(1)
                    .toULongLong() <= page().recordedRows());
        // Written as they come: the rows are in the file while recording goes on.
        QVERIFY(csvRows(chosen).size() >= 3);
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(!page().recording());
        QVERIFY(page().polling());
        QCOMPARE(qsizetype(page().recordedRows()), csvRows(chosen).size());

        // The plot shows the last minute at first; the whole run is chosen. The folder, interval
        // and span outlive the window.
        QCOMPARE(page().chart()->timeSpan(), StripChart::TimeSpan::LastMinute);
        named<QComboBox>(QStringLiteral("Plot time span"))->setCurrentIndex(3);
        QCOMPARE(page().chart()->timeSpan(), StripChart::TimeSpan::WholeRun);
        QVERIFY(m_w->close());
        const QString saved = readFile(path("param.ini"));
        QVERIFY2(saved.endsWith(QStringLiteral("[MODBUS]\r\nID=01\r\nFLOATID=0\r\n[MONITOR]\r\n"
                                               "FOLDER=%1\r\nINTERVAL=200\r\nPLOTSPAN=3\r\n")
                                    .arg(path("elsewhere"))),
                 qPrintable(saved));
        m_w = std::make_unique<MainWindow>();
        QCOMPARE(named<QSpinBox>(QStringLiteral("Poll interval"))->value(), 200);
        QCOMPARE(page().chart()->timeSpan(), StripChart::TimeSpan::WholeRun);
        QCOMPARE(QString::fromStdString(page().settings().folder), path("elsewhere"));
    }

    void recordingThatCannotGoOn() {
        QVERIFY(startSim(kSteppedLoad));
        openWindow();
        {
            BoxWatcher boxes;
            QVERIFY(!page().startRecording(QStringLiteral("/nonexistent/run.csv")));
            QCOMPARE(boxes.texts, QStringList{QStringLiteral(
                                      "Cannot record: /nonexistent/run.csv: No such file or "
                                      "directory")});
            QVERIFY(!page().recording() && !page().polling());
        }
        // The file may grow to 1 KB: the header and a dozen rows, then it is full.
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old;
        limit.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        BoxWatcher boxes;
        const bool started = page().startRecording(path("full.csv"));
        const bool stopped = QTest::qWaitFor([&] { return !page().recording(); }, kWait);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(started && stopped);
        const QString text =
            QStringLiteral("Recording stopped: %1: File too large").arg(path("full.csv"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{text}, kWait);
        QCOMPARE(named<QLabel>(QStringLiteral("Recording status"))->text(), text);
        QCOMPARE(button("Record readings to a CSV file")->text(), QStringLiteral("Record..."));
        // Every row the recorder counted is whole in the file; polling went on.
        QCOMPARE(qsizetype(page().recordedRows()), csvRows(path("full.csv")).size());
        QVERIFY(page().recordedRows() > 0);
        QVERIFY(page().polling());
        const std::uint64_t readings = page().readings();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() > readings + 2, kWait);
    }

    void trafficLogOfEveryDelivery() {
        QVERIFY(startSim(kSteppedLoad));
        openWindow();
        auto* box = m_w->terminalPage().findChild<TrafficLogBox*>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Log traffic"));
        {
            FileDialogAnswer answer(path("traffic.log"));
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QVERIFY(QFileInfo(answer.proposed)
                        .fileName()
                        .contains(QRegularExpression(
                            QStringLiteral("^tavrin-traffic-20[0-9]{6}-[0-9]{6}\\.log$"))));
        }
        QVERIFY(box->isChecked() && box->logging());
        clickStart();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 2, kWait);
        // The operator's command from the text panel, between two polls' queries.
        m_w->sendTextCommand(u"OUT1\n");
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 4, kWait);
        page().stop();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(!box->isChecked() && !box->logging());
        const QString logged = readFile(path("traffic.log"));
        const QStringList lines = logged.split('\n', Qt::SkipEmptyParts);
        const QRegularExpression line(QStringLiteral(
            "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (TX|RX) ((?:[0-9A-F]{2} )+) \\|[ -~]*\\|$"));
        // Each direction carries the same bytes in the same order as the simulator saw them. The
        // two directions are compared apart: the operator's command is written at once, so it
        // may cross a poll's answer on the wire, and a loaded machine may read an answer in more
        // blocks than it was written in.
        QString sent;
        QString received;
        for (const QString& text : lines) {
            const QRegularExpressionMatch match = line.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            (match.captured(1) == "TX" ? sent : received) += match.captured(2);
        }
        QString simReceived;
        QString simSent;
        for (const QString& text : readFile(path("sim.log")).split('\n', Qt::SkipEmptyParts)) {
            const QStringList parts = text.split(' ');
            (parts.value(1) == "RX" ? simReceived : simSent) += parts.mid(2).join(' ') + ' ';
        }
        QVERIFY(lines.size() >= 16);
        QVERIFY(!sent.isEmpty() && !received.isEmpty());
        QCOMPARE(sent, simReceived.left(sent.size()));
        QCOMPARE(received, simSent.left(received.size()));
        QVERIFY(logged.contains(QStringLiteral(" TX 4F 55 54 31 0A  |OUT1.|\n")));

        // A log that cannot be written unchecks itself and says why.
        BoxWatcher boxes;
        QVERIFY(box->startLog(QStringLiteral("/dev/full")));
        clickStart();
        QTRY_COMPARE_WITH_TIMEOUT(
            boxes.texts,
            QStringList{QStringLiteral("Traffic log stopped: /dev/full: No space left on device")},
            kWait);
        QVERIFY(!box->isChecked() && !box->logging());
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 6, kWait);
    }

    // A constant load: the charge and energy shown are those of the recording's last row, and
    // 1.2 A and 14.4 W times the time the readings cover; a marker lands in the plot and in the
    // file's next row; "Reset totals" starts again and says since when.
    void totalsFollowTheLoadAndMarkersAreRecorded() {
        QVERIFY(startSim({"--output-on", "--load-ohms", "10"}));
        openWindow();
        QVERIFY(page().startRecording(path("run.csv")));
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= 10, kWait);
        page().addMarker(QStringLiteral("load on, 10 ohm"));
        const std::uint64_t marked = page().readings();
        QTRY_VERIFY_WITH_TIMEOUT(page().readings() >= marked + 10, kWait);
        page().stop();
        page().stopRecording();

        const Recording recording = readRecording(path("run.csv").toStdString());
        QCOMPARE(recording.rows.size(), std::size_t(page().readings()));
        const RecordedRow& last = recording.rows.back();
        const EnergyMeter& meter = page().meter();
        QVERIFY(last.chargeAh && last.energyWh);
        QVERIFY(std::abs(*last.chargeAh - meter.chargeAh()) < 1e-6);
        QVERIFY(std::abs(*last.energyWh - meter.energyWh()) < 1e-6);
        const double known = meter.knownSeconds();
        QVERIFY(known > 1.0);
        QVERIFY(std::abs(meter.chargeAh() - 1.2 * known / 3600) < 1e-9);
        QVERIFY(std::abs(meter.energyWh() - 14.4 * known / 3600) < 1e-9);
        QCOMPARE(meter.volts().mean, 12.0);
        QCOMPARE(named<QLabel>(QStringLiteral("Charge"))->text(),
                 QString::fromStdString(totalText(meter.chargeAh())) + QStringLiteral(" Ah"));
        QCOMPARE(named<QLabel>(QStringLiteral("Voltage statistics"))->text(),
                 QStringLiteral("V  min 12.00  max 12.00  mean 12.00"));

        int markedRows = 0;
        for (const RecordedRow& row : recording.rows) {
            if (!row.marker.empty()) {
                ++markedRows;
                QCOMPARE(QString::fromStdString(row.marker), QStringLiteral("load on, 10 ohm"));
            }
        }
        QCOMPARE(markedRows, 1);
        QCOMPARE(page().chart()->markers().size(), 1);
        QCOMPARE(page().chart()->markers().front().note, QStringLiteral("load on, 10 ohm"));

        QTest::mouseClick(button("Reset totals"), Qt::LeftButton);
        QCOMPARE(page().meter().readings(), std::uint64_t(0));
        QCOMPARE(named<QLabel>(QStringLiteral("Energy"))->text(), QStringLiteral("0.0000 Wh"));
        QVERIFY(named<QLabel>(QStringLiteral("Totals since"))
                    ->text()
                    .contains(QRegularExpression(QStringLiteral("^since \\d\\d:\\d\\d:\\d\\d$"))));
    }

    // "Open recording..." shows a file in the plot, rows, gaps and markers as they were, with its
    // totals; closing it brings the live run back.
    void replayShowsTheRecordedRows() {
        writeFile(path("old.csv"),
                  "time,seconds,voltage_V,current_A,power_W,mode,energy_Wh,charge_Ah,marker\n"
                  "2024-05-01T16:03:07.000+02:00,0.000,12.00,1.200,14.40,CV,0.000000,0.000000,\n"
                  "2024-05-01T16:03:08.000+02:00,1.000,12.00,1.200,14.40,CV,0.004000,0.000333,\n"
                  "2024-05-01T16:03:09.000+02:00,2.000,8.00,2.000,16.00,CC,0.008222,0.000778,"
                  "\"step 2, CC\"\n"
                  "2024-05-01T16:03:10.000+02:00,3.000,8.00,2.000,16.00,CC,0.012667,0.001333,\n"
                  "2024-05-01T16:03:20.000+02:00,13.000,8.00,2.000,16.00,CC,0.012667,0.001333,\n"
                  "2024-05-01T16:03:21.000+02:00,14.000,8.00,2.000,16.00,CC,0.017111,0.001889,\n");
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        m_w->tab()->setCurrentWidget(&page());
        {
            FileDialogAnswer answer(path("old.csv"));
            QTest::mouseClick(button("Show a recorded CSV file in the plot"), Qt::LeftButton);
        }
        QVERIFY(page().replaying());
        QCOMPARE(page().replaySeries().readingCount(), std::size_t(6));
        QCOMPARE(&page().chart()->series(), &page().replaySeries());
        QCOMPARE(named<QLabel>(QStringLiteral("Replay status"))->text(),
                 QStringLiteral("Replay of old.csv: 6 rows, 0.0171 Wh, 0.0019 Ah"));
        QCOMPARE(page().chart()->markers().size(), 1);
        QCOMPARE(page().chart()->markers().front().seconds, 2.0);
        QCOMPARE(page().chart()->markers().front().note, QStringLiteral("step 2, CC"));

        // The cursor reads the file's rows, and nothing in the 10 s the file has no rows for.
        StripChart* chart = page().chart();
        QTRY_VERIFY(chart->plotRect().width() > 100);
        const int y = chart->plotRect().center().y();
        QTest::mouseMove(chart, QPoint(chart->columnAt(2.0), y));
        QTRY_VERIFY(chart->cursorReading() && chart->cursorReading()->point);
        QCOMPARE(chart->cursorReading()->point->volts, 8.0F);
        const QString wall =
            QDateTime::fromString(QStringLiteral("2024-05-01T16:03:09+02:00"), Qt::ISODate)
                .toLocalTime()
                .toString(QStringLiteral("HH:mm:ss"));
        QVERIFY2(chart->cursorReading()->text.contains(wall),
                 qPrintable(chart->cursorReading()->text + " / " + wall));
        QTest::mouseMove(chart, QPoint(chart->columnAt(8.0), y));
        QTRY_VERIFY(chart->cursorReading() && !chart->cursorReading()->point);

        QTest::mouseClick(button("Show a recorded CSV file in the plot"), Qt::LeftButton);
        QVERIFY(!page().replaying());
        QCOMPARE(&page().chart()->series(), &page().series());
        QVERIFY(named<QLabel>(QStringLiteral("Replay status"))->isHidden());

        BoxWatcher boxes;
        QVERIFY(!page().openRecording(QStringLiteral("/nonexistent/run.csv")));
        QCOMPARE(boxes.texts, QStringList{QStringLiteral(
                                  "Cannot open the recording: /nonexistent/run.csv: cannot be "
                                  "opened")});
    }

    // "Detach" moves the readouts, controls and plot into a resizable window whose plot grows with
    // it; closing that window puts them back. Its place is kept in the settings file and taken up
    // again by the next program.
    void detachAndAttach() {
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        m_w->tab()->setCurrentWidget(&page());
        StripChart* chart = page().chart();
        const int attachedWidth = chart->width();
        QTest::mouseClick(button("Monitor in a window of its own"), Qt::LeftButton);
        QVERIFY(page().detached());
        QWidget* window = page().detachedWindow();
        QVERIFY(window != nullptr && window->isWindow());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->isAncestorOf(chart));
        QVERIFY(window->isAncestorOf(named<QLabel>(QStringLiteral("Output voltage"))));
        QCOMPARE(button("Monitor in a window of its own")->text(), QStringLiteral("Attach"));
        window->setGeometry(60, 40, 1600, 1000);
        QTRY_VERIFY(chart->width() > 1400 && chart->height() > 400);
        QVERIFY(chart->width() > 2 * attachedWidth);
        // Zoomed in from the keyboard, then "Live" follows the newest reading again.
        QPushButton* live = button("Plot follows the newest reading");
        QVERIFY(live->isChecked());
        chart->setFocus();
        QTest::keyClick(chart, Qt::Key_Plus);
        QVERIFY(!chart->isLive());
        QVERIFY(!live->isChecked());
        QTest::mouseClick(live, Qt::LeftButton);
        QVERIFY(chart->isLive() && live->isChecked());

        QVERIFY(window->close());
        QVERIFY(!page().detached());
        QVERIFY(page().isAncestorOf(chart));
        QCOMPARE(button("Monitor in a window of its own")->text(), QStringLiteral("Detach"));

        QVERIFY(m_w->close());
        const QString saved = readFile(path("param.ini"));
        QVERIFY2(saved.contains(QRegularExpression(QStringLiteral(
                     "\\[MONITOR\\]\\r\\n(.*\\r\\n)*WINDOW=-?\\d+,-?\\d+,1600,1000\\r\\n"))),
                 qPrintable(saved));
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        page().detach();
        QVERIFY(QTest::qWaitForWindowExposed(page().detachedWindow()));
        QCOMPARE(page().detachedWindow()->size(), QSize(1600, 1000));
        // The button on the tab brings it back too.
        QTest::mouseClick(button("Put the Monitor back in this tab"), Qt::LeftButton);
        QVERIFY(!page().detached());
    }

    void everyControlNamedAndReachable() {
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        m_w->tab()->setCurrentWidget(&page());
        QStringList focusable;
        for (QWidget* widget : page().findChildren<QWidget*>()) {
            // The parts of a spin box or a list box are the control itself.
            QWidget* parent = widget->parentWidget();
            if (!widget->isVisibleTo(&page()) || qobject_cast<QAbstractSpinBox*>(parent) ||
                qobject_cast<QComboBox*>(parent))
                continue;
            if (widget->focusPolicy() & Qt::TabFocus) {
                QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
                focusable << widget->accessibleName();
            }
        }
        for (const char* name :
             {"Output voltage", "Output current", "Output power", "Output mode", "Missed polls",
              "Monitor status", "Recording status", "Voltage and current plot"}) {
            QVERIFY2(named<QWidget>(QString::fromLatin1(name)) != nullptr, name);
        }
        // Tab from the tab bar walks through every control of the page and back.
        m_w->tab()->tabBar()->setFocus(Qt::TabFocusReason);
        QStringList walked;
        for (int i = 0; i < 20 && walked.size() < focusable.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus == nullptr || !page().isAncestorOf(focus))
                break;
            // A spin box's editor is a child of the spin box.
            if (qobject_cast<QLineEdit*>(focus) != nullptr && focus->parentWidget() != &page())
                focus = focus->parentWidget();
            walked << focus->accessibleName();
        }
        focusable.sort();
        walked.sort();
        QCOMPARE(walked.join(QLatin1Char('|')), focusable.join(QLatin1Char('|')));
    }
};

QTEST_MAIN(MonitorPageTest)
#include "monitor_page_test.moc"
