// The operator's envelope in the real main window, offscreen: the Limits dialog writes [LIMITS]
// after the program's own sections and turns read-only on a locked file; a setpoint over a limit
// is refused with a message and puts nothing on psu-sim's line, from the text command panel and
// from the Modbus panel; the Supply line shows what psu-sim holds after the port opens.

#include "panels/control_ids.h"
#include "sim/sim_process.h"
#include "support/dialog_watcher.h"
#include "support/message_boxes.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/limits_dialog.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/supply_state_row.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// A file that cannot be opened gives empty bytes, just as an empty file does. Without the Text
// flag nothing translates line ends, so tests can compare "\r\n" exactly.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content, with line ends written as given. The file is flushed and closed when
// `file` goes out of scope, so the bytes are on disk before a window started next looks for them.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using DialogWatcher = ModalDialogWatcher<LimitsDialog>;

// Runs `act` on the dialog that the Limits button opens.
void withLimitsDialog(MainWindow& window, const std::function<void(LimitsDialog&)>& act) {
    // The watcher has to exist before the click, because the dialog may open and close again while
    // the click is still being delivered.
    DialogWatcher watcher(act);
    QTest::mouseClick(window.supplyStateRow().limitsButton(), Qt::LeftButton);
    // The checks inside `act` count for nothing if it never runs, so the number of dialogs seen is
    // checked as well.
    QCOMPARE(watcher.seen, 1);
}

} // namespace

// Each test writes param.ini if it needs one, starts the window, and then works the Limits dialog
// or opens the port on psu-sim. Results are read from outside: the bytes of the settings file, the
// texts of message boxes and the supply row, and the log of what the simulator received. The
// helpers share the members below, so startWindow() must come before anything that uses m_w, and
// openOnSim() before anything that reads m_log.
class LimitsDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchFolder> m_dir;
    std::unique_ptr<MainWindow> m_w;
    SimProcess m_sim;
    QString m_log;

    QString settingsPath() const { return m_dir->filePath(QStringLiteral("param.ini")); }

    // The settings file must be in place before this call: an unreadable limit is reported at
    // start, without the dialog being opened.
    void startWindow() {
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
    }

    // psu-sim with a log, and the window's port open on it.
    void openOnSim(std::vector<std::string> switches = {}) {
        // The log lies in the test's own folder, so it holds the traffic of this test alone.
        m_log = m_dir->filePath(QStringLiteral("sim.log"));
        switches.insert(switches.end(), {"--log", m_log.toStdString()});
        QVERIFY(m_sim.start(switches));
        auto* page = &m_w->terminalPage();
        // The port name is typed into the combo's edit field, so it need not be among the ports
        // listed there.
        controlAs<QComboBox>(page, kIdPortList)->setEditText(QString::fromStdString(m_sim.port()));
        QTest::mouseClick(controlAs<QPushButton>(page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(m_w->link().isOpen());
    }

    // Waits for the state read that followed the open; its queries are on the line then.
    void waitForStateRead() {
        // The row's text ends in "..." while the read is under way. A failed read ends the wait
        // too, since its text closes with the unanswered query in brackets.
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->supplyStateRow().text().endsWith(QStringLiteral("...")),
                                 15000);
    }

    // Joins everything the supply has received since it started, in log order, leaving out what it
    // sent. Joining removes the borders between entries, so it does not matter how the log splits
    // a command.
    QByteArray received() {
        QByteArray bytes;
        for (const SimLogEntry& entry : readSimLog(m_log.toStdString())) {
            if (entry.received)
                bytes += QByteArray::fromStdString(entry.bytes);
        }
        return bytes;
    }

    // A marker sent after the click reaches the supply only after anything the click sent: once it
    // is in, the bytes before it are all the click put on the wire.
    QByteArray receivedUpToMarker(const QByteArray& marker) {
        const std::string text = marker.toStdString();
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        m_w->link().send(bytes);
        if (!waitForLoggedRx(m_log.toStdString(), text, std::chrono::seconds(10)))
            return {};
        // After the five queries of the state read (33 bytes) and a click that sent nothing, the
        // log holds 39 bytes with "*IDN?\n" at 33. The cut leaves 33, and the caller's mid(33) is
        // empty. Anything the click sent would stand between the two.
        const QByteArray all = received();
        return all.left(all.lastIndexOf(marker));
    }

    // Types as an operator would, key by key, so the edit's own input handling takes part.
    // Selecting all first makes the new text replace the old one rather than join it.
    void setEdit(int id, const QString& text) {
        auto* edit = controlAs<QLineEdit>(m_w.get(), id);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

private slots:
    // Qt Test runs this before every test function, so no test sees a param.ini left by another.
    void init() {
        m_dir = std::make_unique<ScratchFolder>();
        QVERIFY(m_dir->isValid());
    }
    // Runs after every test, failed ones included. The window goes first, while the simulator
    // behind its open port still runs, and the folder last, after the simulator that logs into it.
    // Left to the destructors, m_sim would go before m_w, as members are destroyed in reverse
    // order of declaration.
    void cleanup() {
        m_w.reset();
        m_sim.stop();
        m_dir.reset();
    }

    void editsAreWrittenAfterTheProgramsSections() {
        const QByteArray before = "[SETVAL]\r\nVSET=05.00\r\nISET=1.000\r\nOVP=31.00\r\n"
                                  "OCP=5.100\r\n[MODBUS]\r\nID=01\r\nFLOATID=0\r\n";
        writeFile(settingsPath(), before);
        startWindow();
        withLimitsDialog(*m_w, [](LimitsDialog& dialog) {
            QVERIFY(!dialog.readOnly());
            // Every field has a name a screen reader says, and the setpoints' decimals.
            for (int i = 0; i < LimitsDialog::kNumberFields; ++i)
                QVERIFY(!dialog.field(i)->accessibleName().isEmpty());
            QVERIFY(!dialog.offOnExit()->accessibleName().isEmpty());
            // Field numbers follow the order of the keys in [LIMITS]: 0 is VOLTAGE, 1 is CURRENT,
            // 2 is OVP and 4 is POWER.
            dialog.field(0)->setText(QStringLiteral("30"));
            dialog.field(1)->setText(QStringLiteral("3"));
            dialog.field(4)->setText(QStringLiteral("50"));
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        // The compare is byte for byte, so the earlier sections must survive untouched, down to
        // the leading zero of VSET=05.00. Limits left blank are written as empty values, while
        // RAMP, ONTIME and OFFONEXIT get zeros.
        QCOMPARE(fileBytes(settingsPath()),
                 before + "[LIMITS]\r\nVOLTAGE=30.00\r\nCURRENT=3.000\r\nOVP=\r\nOCP=\r\n"
                          "POWER=50.0\r\nRAMP=0.00\r\nONTIME=0\r\nOFFONEXIT=0\r\n");
        QCOMPARE(m_w->envelope().highestOf(Setpoint::Voltage), std::optional<float>(30.0f));

        // Opened again it shows what is in force, in the setpoints' decimals.
        withLimitsDialog(*m_w, [](LimitsDialog& dialog) {
            QCOMPARE(dialog.field(0)->text(), QStringLiteral("30.00"));
            QCOMPARE(dialog.field(1)->text(), QStringLiteral("3.000"));
            QCOMPARE(dialog.field(2)->text(), QString());
            // A limit above what the supply takes is refused in the dialog, which stays open.
            dialog.field(2)->setText(QStringLiteral("70"));
            dialog.accept();
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.message(), QStringLiteral("OVP: 70.00 V is above what the supply "
                                                      "takes (61.00 V)."));
            // The trailing letter makes the whole text invalid; it is not read as 1. The new
            // message must also replace the one about 70 V.
            dialog.field(2)->setText(QStringLiteral("1x"));
            dialog.accept();
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.message().startsWith(QStringLiteral("OVP: \"1x\" is not a value")));
        });
    }

    // No settings file is written beforehand, so accepting the dialog has to create one with the
    // other sections ahead of [LIMITS].
    void aFirstRunFileGetsTheProgramsSectionsFirst() {
        startWindow();
        withLimitsDialog(*m_w, [](LimitsDialog& dialog) {
            dialog.field(0)->setText(QStringLiteral("5"));
            dialog.accept();
        });
        const QByteArray bytes = fileBytes(settingsPath());
        QVERIFY2(bytes.indexOf("[SETVAL]") == 0, bytes.constData());
        QVERIFY(bytes.indexOf("[MODBUS]") < bytes.indexOf("[LIMITS]"));
        QVERIFY(bytes.contains("VOLTAGE=5.00"));
        // The close writes the program's keys where they stand: [LIMITS] stays last.
        m_w->close();
        const QByteArray closed = fileBytes(settingsPath());
        // OFFONEXIT is the last key of [LIMITS], so a file that ends with it has had nothing
        // appended behind that section.
        QVERIFY2(closed.endsWith("OFFONEXIT=0\r\n"), closed.constData());
    }

    void aReadOnlyFileShowsTheLimitsReadOnly() {
        const QByteArray before = "[SETVAL]\r\nVSET=05.00\r\n[LIMITS]\r\nVOLTAGE = 10\r\n";
        writeFile(settingsPath(), before);
        QVERIFY(::chmod(settingsPath().toLocal8Bit().constData(), 0444) == 0);
        startWindow();
        withLimitsDialog(*m_w, [](LimitsDialog& dialog) {
            QVERIFY(dialog.readOnly());
            QVERIFY(dialog.field(0)->isReadOnly());
            // The file says "VOLTAGE = 10": the blanks are skipped in reading, and the value is
            // shown with the two decimals of a voltage.
            QCOMPARE(dialog.field(0)->text(), QStringLiteral("10.00"));
            QVERIFY(dialog.message().contains(QStringLiteral("cannot be written")));
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        // The try changed nothing, not even the blanks around '='.
        QCOMPARE(fileBytes(settingsPath()), before);
        QVERIFY(::chmod(settingsPath().toLocal8Bit().constData(), 0644) == 0);
    }

    void theButtonIsReachedByItsMnemonic() {
        startWindow();
        // With the monitor page in front, the shortcut has to work without the terminal page
        // showing.
        m_w->tab()->setCurrentWidget(&m_w->monitorPage());
        DialogWatcher watcher([](LimitsDialog&) {});
        QTest::keyClick(m_w.get(), Qt::Key_L, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen, 1, 5000);
    }

    void aRefusedSetpointPutsNothingOnTheWire() {
        writeFile(settingsPath(), "[SETVAL]\r\nVSET=05.00\r\nISET=1.000\r\nOVP=31.00\r\n"
                                  "OCP=5.100\r\n[LIMITS]\r\nVOLTAGE=5.00\r\nOCP=2.000\r\n");
        startWindow();
        openOnSim();
        waitForStateRead();
        // Taken only after the state read has finished; otherwise its late queries would count as
        // bytes sent by the click.
        const qsizetype before = received().size();

        BoxWatcher boxes;
        setEdit(kIdEditVoltage, QStringLiteral("12.5"));
        QTest::mouseClick(controlAs<QPushButton>(m_w.get(), kIdButtonVset), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), qsizetype(1), 5000);
        QCOMPARE(boxes.texts[0],
                 QStringLiteral("12.50 V refused: above the voltage limit of 5.00 V (VOLTAGE in "
                                "[LIMITS] of .//param.ini)"));
        QCOMPARE(boxes.captions[0], MainWindow::title());
        QCOMPARE(receivedUpToMarker("*IDN?\n").mid(before), QByteArray());

        // At the limit it goes out as typed.
        setEdit(kIdEditVoltage, QStringLiteral("5"));
        QTest::mouseClick(controlAs<QPushButton>(m_w.get(), kIdButtonVset), Qt::LeftButton);
        // A limit is the highest value allowed, so 5 against 5.00 passes. Waiting for the log also
        // gives a wrong refusal time to show up before the boxes are counted again.
        QVERIFY(waitForLoggedRx(m_log.toStdString(), "VSET1:5\n", std::chrono::seconds(10)));
        QCOMPARE(boxes.texts.size(), qsizetype(1));
    }

    void theModbusPanelRefusesToo() {
        writeFile(settingsPath(), "[SETVAL]\r\nVSET=05.00\r\nISET=1.000\r\nOVP=31.00\r\n"
                                  "OCP=5.100\r\n[MODBUS]\r\nID=01\r\nFLOATID=0\r\n"
                                  "[LIMITS]\r\nOCP=2.000\r\n");
        startWindow();
        openOnSim({"--float-order", "0"});
        waitForStateRead();
        QTest::mouseClick(controlAs<QCheckBox>(&m_w->terminalPage(), kIdModbusMode),
                          Qt::LeftButton);
        QVERIFY(m_w->modbusPanel().isVisible());
        // Measured after the switch to Modbus, so anything the switch itself sends is not charged
        // to the Write button.
        const qsizetype before = received().size();

        BoxWatcher boxes;
        auto* panel = &m_w->modbusPanel();
        // The over-current value edit and its Write button.
        auto* edit = controlAs<QLineEdit>(panel, 1023);
        edit->setText(QStringLiteral("5.1"));
        QTest::mouseClick(controlAs<QPushButton>(panel, kIdPanelWriteOcp), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), qsizetype(1), 5000);
        QCOMPARE(boxes.texts[0],
                 QStringLiteral("5.100 A refused: above the over-current protection limit of "
                                "2.000 A (OCP in [LIMITS] of .//param.ini)"));
        // The marker goes straight through the link as plain text, so the same check works while
        // the panel is in Modbus mode.
        QCOMPARE(receivedUpToMarker("*IDN?\n").mid(before), QByteArray());
    }

    void theSupplyLineShowsWhatTheSupplyHolds() {
        writeFile(settingsPath(), "[SETVAL]\r\nVSET=05.00\r\nISET=1.000\r\nOVP=31.00\r\n"
                                  "OCP=5.100\r\n");
        startWindow();
        openOnSim({"--output-on"});
        waitForStateRead();
        // All four setpoints in the file differ from what the simulator holds, so each one must
        // appear in the list of differences.
        QCOMPARE(m_w->supplyStateRow().text(),
                 QStringLiteral("Supply: supply holds 12.00 V / 2.000 A, output on, CV; OVP "
                                "61.00 V, OCP 10.000 A (differs from the edits: voltage 5.00 V, "
                                "current 1.000 A, over-voltage protection 31.00 V, over-current "
                                "protection 5.100 A)"));
        // The edits keep what they showed.
        QCOMPARE(controlAs<QLineEdit>(m_w.get(), kIdEditVoltage)->text(), QStringLiteral("05.00"));
        // Nothing but queries went out.
        const QByteArray sent = received();
        // The exact compare fixes the order of the queries as well, and a single setpoint command
        // among them would fail it.
        QCOMPARE(sent, QByteArray("VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n"));

        // Closed and opened again, it is read again.
        auto* page = &m_w->terminalPage();
        QTest::mouseClick(controlAs<QPushButton>(page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(!m_w->link().isOpen());
        QCOMPARE(m_w->supplyStateRow().text(), QStringLiteral("Supply: not read (port closed)"));
        QTest::mouseClick(controlAs<QPushButton>(page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(m_w->link().isOpen());
        waitForStateRead();
        QVERIFY(m_w->supplyStateRow().text().startsWith(
            QStringLiteral("Supply: supply holds 12.00 V / 2.000 A")));
    }

    // The read gives up at the first query without an answer, so the message names VSET1?, the
    // first of the five.
    void aSilentSupplyIsNotRead() {
        startWindow();
        openOnSim({"--silent"});
        waitForStateRead();
        QCOMPARE(m_w->supplyStateRow().text(),
                 QStringLiteral("Supply: supply state not read: no answer within 500 ms "
                                "(VSET1?)"));
    }

    void problemsInTheFileAreToldOnce() {
        writeFile(settingsPath(), "[LIMITS]\r\nVOLTAGE=abc\r\n");
        // Has to be watching before the window starts, since the message comes up without any
        // click.
        BoxWatcher boxes;
        startWindow();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), qsizetype(1), 5000);
        QVERIFY(boxes.texts[0].contains(QStringLiteral("VOLTAGE in [LIMITS]")));
        // Gives a second box time to appear; without the pause the count below could be taken too
        // early.
        QTest::qWait(100);
        QCOMPARE(boxes.texts.size(), qsizetype(1));
        QVERIFY(!m_w->envelope().unreadable.empty());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The moc include below
// is needed because the Q_OBJECT class is defined in this source file, and it must follow the
// class.
QTEST_MAIN(LimitsDialogTest)
#include "limits_dialog_test.moc"
