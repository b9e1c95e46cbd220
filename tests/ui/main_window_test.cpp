// The main window as the operator meets it: its state after start-up with and without a settings
// file, the switch between the text command panel and the Modbus panel, Enter and Escape doing
// nothing, and the close sequence (port closed, settings written).

#include "panels/command_table.h"
#include "support/message_boxes.h"
#include "support/pty.h"
#include "support/scratch_folder.h"
#include "support/test_vectors.h"
#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/sequence_page.h"
#include "ui/terminal_page.h"
#include "ui/widgets/setpoint_edit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

namespace {

// Every control of the text command panel, as the window's control table marks them.
const int kCommandPanelIds[] = {
    1182, 1024, 1025, 1128, 1183, 1103, 1026, 1129, 1184, 1081, 1115, 1185, 1041, 1086,
    1186, 1116, 1027, 1124, 1187, 1092, 1028, 1125, 1239, 1238, 1240, 1159, 1201, 1110,
    1047, 1190, 1033, 1011, 1191, 1076, 1007, 1154, 1112, 1008, 1192, 1102, 1038, 1193,
    1137, 1036, 1198, 1107, 1044, 1194, 1031, 1009, 1199, 1108, 1045, 1200, 1109, 1046,
    1202, 1111, 1048, 1205, 1113, 1049, 1204, 1023, 1029, 1236, 1237, 1203};

// Returns the bytes as one character each, with no line-end conversion, because the file is opened
// without the Text flag. That lets the tests tell "\r\n" from "\n". A file that cannot be opened
// gives "<missing>" rather than an empty string, so it cannot pass for an empty file in a
// comparison.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<missing>");
    }
    return QString::fromLatin1(file.readAll());
}

// QVERIFY returns only from this helper: if the open fails the test is marked as failed, but the
// calling test runs on. The QFile closes on return, so the content is on disk before the caller
// creates its window.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The id must belong to a line edit below the given widget, since the result of the lookup is used
// without a null check.
QString textOf(const QWidget* dialog, int id) {
    return controlAs<QLineEdit>(dialog, id)->text();
}

// The RS485 ID edit belongs to the terminal page, so it is looked up from there and not from the
// window as the setpoint edits are.
QLineEdit* idEdit(const MainWindow& w) {
    return controlAs<QLineEdit>((&w.terminalPage()), 1020);
}

// Finds the frame by its lack of a control id, as there is no number to look it up by. Only direct
// children of the window count, so group boxes inside the pages or panels are not taken by
// mistake. Returns null if every direct group box has an id.
QGroupBox* unnamedFrame(const MainWindow& w) {
    for (auto* group : w.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        if (controlIdOf(group) == kNoControlId) {
            return group;
        }
    }
    return nullptr;
}

} // namespace

// Each test creates its own MainWindow, and the scratch folder is the only state held in the
// class. A function ending in _data supplies the rows for the test of the same name, which then
// runs once for each row.
class MainWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ScratchFolder> m_dir;

    // The tests never pass this path to the window, which finds the settings file by itself. A
    // file meant to be read at start must therefore be written before the MainWindow is
    // constructed.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("param.ini")); }

private slots:
    // Qt Test calls this before each test and each data row, so settings written by one close
    // never become the starting state of the next row. If the check fails, Qt Test does not run
    // the test function.
    void init() {
        m_dir = std::make_unique<ScratchFolder>();
        QVERIFY(m_dir->isValid());
    }
    // Runs after the test function has returned, when its local window is already destroyed, so
    // the folder outlives the window that uses it.
    void cleanup() { m_dir.reset(); }

    void startsWithoutSettingsFile() {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavrin  Assistant   V1.0"));
        QVERIFY(!w.windowIcon().isNull());
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));

        QCOMPARE(w.tab()->count(), 3);
        QCOMPARE(w.tab()->tabText(0), QStringLiteral("Serial Debuger"));
        QCOMPARE(w.tab()->widget(0), (&w.terminalPage()));
        QVERIFY(w.tab()->tabIcon(0).isNull());
        // The Monitor tab lies beside it; the terminal page is the one shown at start.
        QCOMPARE(w.tab()->tabText(1), QStringLiteral("Monitor"));
        QCOMPARE(w.tab()->widget(1), static_cast<QWidget*>(&w.monitorPage()));
        QCOMPARE(w.tab()->tabText(2), QStringLiteral("Sequence"));
        QCOMPARE(w.tab()->widget(2), static_cast<QWidget*>(&w.sequencePage()));
        QCOMPARE(w.tab()->currentIndex(), 0);

        // The first-run defaults, over the initial 31.00 and 5.100.
        QCOMPARE(textOf(&w, 1025), QStringLiteral("12.20"));
        QCOMPARE(textOf(&w, 1026), QStringLiteral("2.10"));
        QCOMPARE(textOf(&w, 1027), QStringLiteral("31.00"));
        QCOMPARE(textOf(&w, 1028), QStringLiteral("5.100"));
        QCOMPARE(idEdit(w)->text(), QStringLiteral("01"));
        // The address is an optional number apart from the text "01" in the edit. On a first run
        // it is already set to 1, while a start from saved settings leaves it empty, as
        // startsWithSettingsFile checks.
        QCOMPARE(w.commandSetState().slave(), std::optional<std::uint8_t>(1));
        QCOMPARE(w.commandSetState().floatOrder(), 0);
        // Compares pointers, not texts: the setpoint accessor and the lookup by control id must
        // lead to the same widget.
        QCOMPARE(w.setpointEdit(Setpoint::Voltage), controlAs<QLineEdit>(&w, 1025));
        QCOMPARE(w.setpointEdit(Setpoint::Ocp), controlAs<QLineEdit>(&w, 1028));

        // Text-command mode; the start reads the settings file but does not create it.
        QVERIFY(w.modbusPanel().isHidden());
        // isHidden() is used because the window has not been shown: isVisible() would be false for
        // every control here, whichever mode is active.
        QVERIFY(!findControl(&w, 1024)->isHidden());
        QVERIFY(!QFile::exists(iniPath()));
    }

    void listsAreFilled_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("shown");
        // An empty text stands for a list with nothing selected. That differs from the "?" rows
        // below, where "?" is an item that is really selected.
        QTest::newRow("1047 SENSE") << 1047 << QString();
        QTest::newRow("1011 BEEP") << 1011 << "Off";
        QTest::newRow("1007 LOCK") << 1007 << "Off";
        QTest::newRow("1008 EXON") << 1008 << "Off";
        QTest::newRow("1038 SAV") << 1038 << "1";
        QTest::newRow("1036 RCL") << 1036 << "1";
        QTest::newRow("1044 SOUT") << 1044 << "Off";
        QTest::newRow("1009 OUT") << 1009 << "Off";
        QTest::newRow("1045 OCP") << 1045 << "Off";
        QTest::newRow("1046 OVP") << 1046 << "Off";
        QTest::newRow("1048 RANGE") << 1048 << "?";
        QTest::newRow("1049 ANAL") << 1049 << "?";
    }
    void listsAreFilled() {
        QFETCH(int, id);
        QFETCH(QString, shown);
        MainWindow w;
        const auto* combo = controlAs<QComboBox>(&w, id);
        QVERIFY(combo != nullptr);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->currentText(), shown);
        // Ties the empty text to the missing selection. For SENSE both sides are true, since the
        // index is -1 and the text is empty; for BEEP both are false. A selected item with an
        // empty text would fail here.
        QCOMPARE(combo->currentIndex() < 0, shown.isEmpty());

        // Items in the order the command encoding relies on.
        const ListDef* def = findList(id);
        QVERIFY(def != nullptr);
        QStringList expected;
        for (std::u16string_view item : def->items) {
            expected << QString::fromStdU16String(std::u16string(item));
        }
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        QCOMPARE(items, expected);
    }

    void startsWithSettingsFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("edits"); // 1025..1028, then the RS485 ID edit
        QTest::addColumn<int>("floatOrder");
        // The first run's address; saved settings leave it to the edit's first reading.
        QTest::addColumn<bool>("addressSet");
        // Expected whenever VSET is missing or empty, whatever else the file holds.
        const QStringList firstRun{"12.20", "2.10", "31.00", "5.100", "01"};
        QTest::newRow("saved values")
            << QByteArray("[SETVAL]\r\nVSET=5.5\r\nISET=1.250\r\nOVP=40\r\nOCP=3.3\r\n"
                          "[MODBUS]\r\nID=07\r\nFLOATID=2\r\n")
            << QStringList{"5.5", "1.250", "40", "3.3", "07"} << 2 << false;
        // Section and key names are matched without regard to case, and plain "\n" line ends are
        // accepted. Once VSET is present, keys that are absent give empty edits, not the first-run
        // defaults.
        QTest::newRow("only VSET") << QByteArray("[setval]\nvset=12.2\n")
                                   << QStringList{"12.2", "", "", "", ""} << 0 << false;
        // VSET decides whether the file counts at all. Without it ISET=1, ID=09 and FLOATID=2 are
        // all ignored: the edits show the first-run values, the float order stays 0 and the
        // address is 1.
        QTest::newRow("no VSET") << QByteArray(
                                        "[SETVAL]\nISET=1\nOVP=2\n[MODBUS]\nID=09\nFLOATID=2\n")
                                 << firstRun << 0 << true;
        QTest::newRow("empty VSET")
            << QByteArray("[SETVAL]\nVSET=\nISET=1\n[MODBUS]\nID=09\nFLOATID=3\n") << firstRun << 0
            << true;
        // All 40 digits reach the edit, although only six characters can be typed into one. The
        // cut to 29 comes when the settings are written, as closeWritesSettings shows.
        QTest::newRow("long VSET") << QByteArray("[SETVAL]\nVSET=" + QByteArray(40, '7') + "\n")
                                   << QStringList{QString(40, '7'), "", "", "", ""} << 0 << false;
    }
    void startsWithSettingsFile() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, edits);
        QFETCH(int, floatOrder);
        QFETCH(bool, addressSet);
        writeFile(iniPath(), file);
        MainWindow w;
        const QStringList shown{textOf(&w, 1025), textOf(&w, 1026), textOf(&w, 1027),
                                textOf(&w, 1028), idEdit(w)->text()};
        QCOMPARE(shown, edits);
        QCOMPARE(w.commandSetState().floatOrder(), floatOrder);
        // Both branches are spelled out as optionals, so the false case compares with an empty
        // optional and not with address 0.
        QCOMPARE(w.commandSetState().slave(),
                 addressSet ? std::optional<std::uint8_t>(1) : std::optional<std::uint8_t>());
        QCOMPARE(readFile(iniPath()), QString::fromLatin1(file)); // only read
    }

    // The limit applies to typing; a value loaded from the settings file may be longer.
    void setpointEditsTakeSixTypedCharacters() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLineEdit* edit = w.setpointEdit(Setpoint::Current);
        edit->setFocus();
        // Selecting the old text makes the first key replace it. Otherwise the four characters of
        // "2.10" would use up part of the limit of six, and the seventh key would not be the first
        // one refused.
        edit->selectAll();
        QTest::keyClicks(edit, "1234567");
        QCOMPARE(edit->text(), QStringLiteral("123456"));
    }

    void closeWritesSettings_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("typedVoltage"); // empty: leave the edit alone
        QTest::addColumn<QString>("after");
        // An empty "before" means that no file is created, so the window starts with the first-run
        // values and has to write a whole new file, with "\r\n" line ends.
        QTest::newRow("first run")
            << QByteArray() << QString()
            << "[SETVAL]\r\nVSET=12.20\r\nISET=2.10\r\nOVP=31.00\r\nOCP=5.100\r\n"
               "[MODBUS]\r\nID=01\r\nFLOATID=0\r\n";
        // The text is saved as it stands in the edit: "12.2" is not padded to "12.20".
        QTest::newRow("typed value kept as typed")
            << QByteArray() << "12.2"
            << "[SETVAL]\r\nVSET=12.2\r\nISET=2.10\r\nOVP=31.00\r\nOCP=5.100\r\n"
               "[MODBUS]\r\nID=01\r\nFLOATID=0\r\n";
        // An existing file is updated in place. FLOATID keeps its position and the missing ID is
        // added at the end of its section, hence after it; the file's "\n" line ends are kept as
        // well.
        QTest::newRow("missing keys written empty")
            << QByteArray("[SETVAL]\nVSET=3\n[MODBUS]\nFLOATID=2\n") << QString()
            << "[SETVAL]\nVSET=3\nISET=\nOVP=\nOCP=\n[MODBUS]\nFLOATID=2\nID=\n";
        // Of the 40 digits loaded into the edit, the first 29 are written back; the shorter values
        // come out unchanged.
        QTest::newRow("long value cut to 29")
            << QByteArray("[SETVAL]\nVSET=" + QByteArray(40, '7') +
                          "\nISET=1\nOVP=2\nOCP=3\n"
                          "[MODBUS]\nID=4\nFLOATID=1\n")
            << QString()
            << "[SETVAL]\nVSET=" + QString(29, '7') +
                   "\nISET=1\nOVP=2\nOCP=3\n[MODBUS]\nID=4\nFLOATID=1\n";
    }
    void closeWritesSettings() {
        QFETCH(QByteArray, before);
        QFETCH(QString, typedVoltage);
        QFETCH(QString, after);
        if (!before.isEmpty()) {
            writeFile(iniPath(), before);
        }
        // Created before the window, so that it also catches message boxes raised while the window
        // is being constructed. The check at the end expects none.
        BoxWatcher boxes;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (!typedVoltage.isEmpty()) {
            w.setpointEdit(Setpoint::Voltage)->setFocus();
            w.setpointEdit(Setpoint::Voltage)->selectAll();
            QTest::keyClicks(w.setpointEdit(Setpoint::Voltage), typedVoltage);
        }
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Rejected));
        // The window object still exists here, so the settings must have been written by the close
        // itself and not by the destructor.
        QCOMPARE(readFile(iniPath()), after);
        QVERIFY(boxes.texts.isEmpty());
    }

    void closeWithOpenPortClosesItFirst() {
        Pty pty;
        QVERIFY(pty.ok());
        pty.releaseSlave(); // only the program holds the terminal side from now on
        const int master = pty.master();

        BoxWatcher boxes;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* portList = controlAs<QComboBox>((&w.terminalPage()), 1039);
        portList->setEditText(QString::fromStdString(pty.path()));
        // openClose() is a toggle: it opens the port when it is closed and closes it when it is
        // open, so the check that follows also makes sure which way it went.
        w.terminalPage().openClose();
        QVERIFY(w.link().isOpen());
        // Only POLLIN is requested, but poll() reports POLLHUP in revents regardless. With a
        // timeout of 0 it returns at once, and a result of 0 means neither data nor a hang-up, so
        // opening the port has sent nothing either.
        pollfd p{master, POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 0), 0); // the terminal side is open: no hang-up

        QVERIFY(w.close());
        QVERIFY(!w.link().isOpen());
        // The port's last user has gone: the other side sees the hang-up.
        QTRY_VERIFY_WITH_TIMEOUT((::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)), 5000);
        // The start of the file is enough to show that the settings were written as well;
        // closeWritesSettings compares the whole content.
        QVERIFY(readFile(iniPath()).startsWith(QStringLiteral("[SETVAL]\r\nVSET=12.20\r\n")));
        QVERIFY(boxes.texts.isEmpty());
    }

    // A click goes to the wire at once, also while a query waits for an answer that does not come
    // (the far side stays silent, so *IDN? waits its whole time), and what was clicked is on the
    // wire before the port or the window closes. The event loop does not run between the clicks
    // and the reads of the wire, so no deadline can have passed meanwhile.
    void clickedCommandsAreWrittenBeforeTheClose_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("Close SerialPort") << false;
        QTest::newRow("window closed") << true;
    }
    void clickedCommandsAreWrittenBeforeTheClose() {
        QFETCH(bool, closeWindow);
        // Unlike in the test above, releaseSlave() is not called: the pty keeps its own hold on
        // the terminal side, so the program's close causes no hang-up and the last commands can
        // still be read afterwards.
        Pty pty;
        QVERIFY(pty.ok());
        BoxWatcher boxes;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        controlAs<QComboBox>(&w.terminalPage(), 1039)
            ->setEditText(QString::fromStdString(pty.path()));
        w.terminalPage().openClose();
        QVERIFY(w.link().isOpen());
        // click() runs the button's handler before it returns, without the event loop. A QVERIFY
        // that fails in here leaves only the lambda, not the test.
        const auto click = [&w](int id) {
            auto* button = controlAs<QAbstractButton>(&w, id);
            QVERIFY(button != nullptr);
            button->click();
        };
        click(1023); // *IDN?
        click(1236); // OUT ON
        // "*IDN?\n" is 6 bytes and "OUT1\n" is 5, hence 11. The second command must be there
        // although nobody has answered the first.
        QCOMPARE(pty.read(11, std::chrono::milliseconds(2000)), std::string("*IDN?\nOUT1\n"));
        click(1023);
        click(1237); // OUT Off
        // The second pair of commands is closed upon straight after the clicks, with no read in
        // between, so bytes still queued in the program would be missing below.
        if (closeWindow)
            QVERIFY(w.close());
        else
            w.terminalPage().openClose();
        QVERIFY(!w.link().isOpen());
        QCOMPARE(pty.read(11, std::chrono::milliseconds(2000)), std::string("*IDN?\nOUT0\n"));
        // Two pairs of 11 bytes each. The counter keeps its value after the port has closed.
        QCOMPARE(static_cast<qint64>(w.link().txCount()), 22);
        QVERIFY(boxes.texts.isEmpty());
    }

    void switchesBetweenThePanels() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Selections and texts that differ from the start values, so that a switch which rebuilt
        // or reset the panel would show in the comparisons at the end.
        controlAs<QComboBox>(&w, 1011)->setCurrentIndex(1);
        controlAs<QComboBox>(&w, 1048)->setCurrentIndex(0);
        controlAs<QComboBox>(&w, 1047)->setCurrentIndex(1);
        w.setpointEdit(Setpoint::Ovp)->setText(QStringLiteral("33.3"));
        // The group box around the command area: it stays visible in both modes, and the Modbus
        // panel has to fill exactly its rectangle.
        const QWidget* group = findControl(&w, 1181);

        // The second round enters Modbus mode from a panel that has been hidden and shown again,
        // not only from the state after start.
        for (int round = 0; round < 2; ++round) {
            w.setMode(CommandMode::Modbus);
            for (int id : kCommandPanelIds) {
                QVERIFY2(findControl(&w, id)->isHidden(), qPrintable(QString::number(id)));
            }
            QVERIFY(w.modbusPanel().isVisible());
            QCOMPARE(w.modbusPanel().geometry(), group->geometry());
            QVERIFY(group->isVisible());
            QVERIFY(w.tab()->isVisible() && w.terminalPage().isVisible());
            QVERIFY(unnamedFrame(w)->isVisible());

            w.setMode(CommandMode::Text);
            for (int id : kCommandPanelIds) {
                // isVisible() asks for more than "not hidden": the parents must be visible too, so
                // the window has to be on screen for this check.
                QVERIFY2(findControl(&w, id)->isVisible(), qPrintable(QString::number(id)));
            }
            QVERIFY(w.modbusPanel().isHidden());
            QVERIFY(group->isVisible() && unnamedFrame(w)->isVisible());
        }
        QCOMPARE(controlAs<QComboBox>(&w, 1011)->currentText(), QStringLiteral("On"));
        // The space in front of the A is part of the item's text.
        QCOMPARE(controlAs<QComboBox>(&w, 1048)->currentText(), QStringLiteral(" A"));
        QCOMPARE(controlAs<QComboBox>(&w, 1047)->currentText(), QStringLiteral("On"));
        QCOMPARE(w.setpointEdit(Setpoint::Ovp)->text(), QStringLiteral("33.3"));
        QCOMPARE(w.setpointEdit(Setpoint::Voltage)->text(), QStringLiteral("12.20"));
    }

    void modbusBoxOfThePageSwitchesThePanels() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* box = controlAs<QCheckBox>((&w.terminalPage()), 1016);
        // A check box reacts only over its indicator and text, and mouseClick() aims at the
        // widget's centre by default, which can miss both in a wide box. The point near the left
        // edge falls on the indicator.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(box->isChecked());
        QVERIFY(w.modbusPanel().isVisible());
        QVERIFY(findControl(&w, 1238)->isHidden()); // "POWER?"
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(!box->isChecked());
        QVERIFY(w.modbusPanel().isHidden());
        QVERIFY(findControl(&w, 1238)->isVisible());
    }

    void enterAndEscapeDoNothing_data() {
        QTest::addColumn<int>("focusId"); // in the main window; 0: the page's receive display
        QTest::addColumn<int>("key");
        QTest::newRow("Escape in the voltage edit") << 1025 << int(Qt::Key_Escape);
        QTest::newRow("Enter in the voltage edit") << 1025 << int(Qt::Key_Return);
        QTest::newRow("keypad Enter in the OCP edit") << 1028 << int(Qt::Key_Enter);
        QTest::newRow("Escape on the BEEP list") << 1011 << int(Qt::Key_Escape);
        QTest::newRow("Escape on the VSET button") << 1024 << int(Qt::Key_Escape);
        QTest::newRow("Escape on the terminal page") << 0 << int(Qt::Key_Escape);
    }
    // A QDialog by itself is rejected by Escape and presses its default button on Enter. The rows
    // check that neither happens, whether the focus is in an edit, on a list, on a button or on
    // the page inside the tab.
    void enterAndEscapeDoNothing() {
        QFETCH(int, focusId);
        QFETCH(int, key);
        BoxWatcher boxes;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The receive display is looked up from the terminal page, as it belongs to the page and
        // not to the window's own controls.
        QWidget* target =
            focusId != 0 ? findControl(&w, focusId) : findControl((&w.terminalPage()), 1042);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(w.isVisible());
        QCOMPARE(w.setpointEdit(Setpoint::Voltage)->text(), QStringLiteral("12.20"));
        QVERIFY(!QFile::exists(iniPath())); // the close sequence did not run
        QVERIFY(boxes.texts.isEmpty());
    }

    // Enter on a focused button presses it, in either mode, and the window stays.
    void enterPressesTheFocusedButton() {
        Pty pty;
        QVERIFY(pty.ok());
        BoxWatcher boxes;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Text-command mode, port closed: "VSET" tells the operator.
        auto* vset = findControl(&w, 1024);
        vset->setFocus();
        QTest::keyClick(vset, Qt::Key_Return);
        // Waits for the text, since the box may appear only once events are processed. Comparing
        // the whole list also makes sure that one key press gives exactly one box.
        QTRY_COMPARE(boxes.texts,
                     QStringList{QStringLiteral("Serial Port Closed! Please Open Port!")});
        QVERIFY(w.isVisible());

        // Modbus mode, port open: the output coil's button sends its frame.
        controlAs<QComboBox>(&w.terminalPage(), 1039)
            ->setEditText(QString::fromStdString(pty.path()));
        w.terminalPage().openClose();
        QVERIFY(w.link().isOpen());
        QTest::mouseClick(controlAs<QCheckBox>(&w.terminalPage(), 1016), Qt::LeftButton, {},
                          QPoint(5, 5));
        QVERIFY(w.modbusPanel().isVisible());
        auto* coil = findControl(&w.modbusPanel(), 1207);
        coil->setFocus();
        // The keypad's Enter here and Return above are different key codes, and both must press
        // the focused button.
        QTest::keyClick(coil, Qt::Key_Enter);
        // Slave 01 from the first-run ID, coil 0001H, the list's first choice "Off".
        QCOMPARE(hexString(pty.read(8)), std::string("01 05 00 01 00 00 9C 0A"));
        QVERIFY(w.isVisible());
        // The one box is still the "port closed" message from the first half; sending the frame
        // has added none.
        QCOMPARE(boxes.texts.size(), 1);
        w.link().close();
    }

    void modalRunEndsOnlyWhenClosed() {
        MainWindow w;
        bool visibleAfterEscape = false;
        // exec() blocks, so the steps are queued beforehand and run inside its event loop. Nothing
        // is verified in the lambda, because a failed check would return before close() and exec()
        // would never end; the flag carries the result out instead.
        QTimer::singleShot(0, &w, [&w, &visibleAfterEscape] {
            QTest::keyClick(w.setpointEdit(Setpoint::Voltage), Qt::Key_Escape);
            QTest::keyClick(w.setpointEdit(Setpoint::Voltage), Qt::Key_Return);
            // Lets anything the two keys have posted take effect before the visibility is read, so
            // that a delayed close would be noticed too.
            QApplication::processEvents();
            visibleAfterEscape = w.isVisible();
            w.close();
        });
        QCOMPARE(w.exec(), int(QDialog::Rejected));
        QVERIFY(visibleAfterEscape);
        QVERIFY(QFile::exists(iniPath()));
    }

    void bringToFrontRestoresAMinimisedWindow() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        // The window system may report the minimised state later, so this waits; without it
        // bringToFront() might be called on a window that is not yet minimised.
        QTRY_VERIFY(w.isMinimized());
        w.bringToFront();
        QVERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
        // Activation is granted by the window system and can arrive after the call has returned,
        // unlike the window state checked directly above.
        QTRY_VERIFY(w.isActiveWindow());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The .moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
