// The text command panel of the main window as the operator uses it, with the port open on a real
// pseudo-terminal whose other end the test reads: the bytes each button writes, the message with
// the port closed, the "RCL" value carried over to "SAV", and the setpoint edits (what can be
// typed, the limit when an edit is left, the spin steps).

#include "support/message_boxes.h"
#include "support/pty.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/terminal_page.h"
#include "ui/widgets/setpoint_edit.h"
#include "ui/widgets/up_down_control.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// List selections of a table row: list ID and index.
using Selections = QList<QPair<int, int>>;

} // namespace

class TextPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchFolder> m_dir;
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<BoxWatcher> m_boxes;
    std::unique_ptr<MainWindow> m_w;

    TerminalPage* page() const { return (&m_w->terminalPage()); }
    SetpointEdit* edit(int id) const { return controlAs<SetpointEdit>(m_w.get(), id); }
    QComboBox* list(int id) const { return controlAs<QComboBox>(m_w.get(), id); }
    QString commandLog() const {
        return controlAs<QPlainTextEdit>(page(), kIdCommandLog)->toPlainText();
    }
    void click(int id) { QTest::mouseClick(controlAs<QPushButton>(m_w.get(), id), Qt::LeftButton); }
    void openPort() {
        controlAs<QComboBox>(page(), kIdPortList)
            ->setEditText(QString::fromStdString(m_pty->path()));
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QVERIFY(m_w->link().isOpen());
    }
    // Nothing was written before this: the next byte on the line is a marker sent now.
    bool lineIsQuiet() {
        const std::uint8_t marker = 0xA5;
        m_w->link().send({&marker, 1});
        return m_pty->read(1) == std::string(1, static_cast<char>(marker));
    }
    // Clicks into the edit and types, as the operator does; the edit keeps the focus.
    void typeInto(int id, const QString& typed) {
        SetpointEdit* e = edit(id);
        QTest::mouseClick(e, Qt::LeftButton);
        QVERIFY(e->hasFocus());
        QTest::keyClick(e, Qt::Key_End);
        while (!e->text().isEmpty()) {
            QTest::keyClick(e, Qt::Key_Backspace);
        }
        QTest::keyClicks(e, typed);
    }
    // Leaves the edit for the next control with the Tab key.
    void leave(int id) {
        QTest::keyClick(edit(id), Qt::Key_Tab);
        QVERIFY(!edit(id)->hasFocus());
    }
    float setpointOf(int id) const { return m_w->setpointValue(static_cast<Setpoint>(id - 1025)); }

private slots:
    void init() {
        // The window reads and writes its settings file in the current folder.
        m_dir = std::make_unique<ScratchFolder>();
        QVERIFY(m_dir->isValid());
        m_pty = std::make_unique<Pty>();
        QVERIFY(m_pty->ok());
        m_boxes = std::make_unique<BoxWatcher>();
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
    }
    void cleanup() {
        m_w.reset();
        m_boxes.reset();
        m_pty.reset();
        m_dir.reset();
    }

    void buttonWritesItsCommand_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<Selections>("selections");
        QTest::addColumn<int>("editId"); // 0: no edit text set
        QTest::addColumn<QString>("editText");
        QTest::addColumn<QByteArray>("wire");
        const Selections none;
        QTest::newRow("*IDN?") << 1023 << none << 0 << QString() << QByteArray("*IDN?\n");
        QTest::newRow("STATUS?") << 1029 << none << 0 << QString() << QByteArray("STATUS?\n");
        QTest::newRow("VSET 12.00")
            << 1024 << none << 1025 << "12.00" << QByteArray("VSET1:12.00\n");
        QTest::newRow("VSET empty") << 1024 << none << 1025 << "" << QByteArray("VSET1:\n");
        QTest::newRow("VSET long text from elsewhere sent in full")
            << 1024 << none << 1025 << "12.34567" << QByteArray("VSET1:12.34567\n");
        QTest::newRow("ISET") << 1103 << none << 1026 << "2.5" << QByteArray("ISET1:2.5\n");
        QTest::newRow("OVP") << 1116 << none << 1027 << "31.00" << QByteArray("OVP1:31.00\n");
        QTest::newRow("OCP") << 1092 << none << 1028 << "5.100" << QByteArray("OCP1:5.100\n");
        QTest::newRow("VSET?") << 1081 << none << 0 << QString() << QByteArray("VSET1?\n");
        QTest::newRow("ISET?") << 1041 << none << 0 << QString() << QByteArray("ISET1?\n");
        QTest::newRow("VOUT?") << 1115 << none << 0 << QString() << QByteArray("VOUT1?\n");
        QTest::newRow("IOUT?") << 1086 << none << 0 << QString() << QByteArray("IOUT1?\n");
        QTest::newRow("OVP?") << 1124 << none << 0 << QString() << QByteArray("OVP1?\n");
        QTest::newRow("OCP?") << 1125 << none << 0 << QString() << QByteArray("OCP1?\n");
        QTest::newRow("POWER?") << 1238 << none << 0 << QString() << QByteArray("POWER?\n");
        QTest::newRow("MOUT?") << 1159 << none << 0 << QString() << QByteArray("MOUT1?\n");
        QTest::newRow("OUT ON") << 1236 << none << 0 << QString() << QByteArray("OUT1\n");
        QTest::newRow("OUT Off") << 1237 << none << 0 << QString() << QByteArray("OUT0\n");
        QTest::newRow("BEEP at start") << 1033 << none << 0 << QString() << QByteArray("BEEP0\n");
        QTest::newRow("BEEP On") << 1033 << Selections{{1011, 1}} << 0 << QString()
                                 << QByteArray("BEEP1\n");
        QTest::newRow("LOCK On") << 1076 << Selections{{1007, 1}} << 0 << QString()
                                 << QByteArray("LOCK1\n");
        QTest::newRow("SAV first") << 1102 << none << 0 << QString() << QByteArray("SAV1\n");
        QTest::newRow("SAV fourth")
            << 1102 << Selections{{1038, 3}} << 0 << QString() << QByteArray("SAV4\n");
        QTest::newRow("RCL fifth")
            << 1137 << Selections{{1036, 4}} << 0 << QString() << QByteArray("RCL5\n");
        QTest::newRow("OUT ?") << 1031 << Selections{{1009, 2}} << 0 << QString()
                               << QByteArray("OUT?\n");
        QTest::newRow("OUT On") << 1031 << Selections{{1009, 1}} << 0 << QString()
                                << QByteArray("OUT1\n");
        QTest::newRow("OUT at start") << 1031 << none << 0 << QString() << QByteArray("OUT0\n");
        QTest::newRow("RANGE mA") << 1111 << Selections{{1048, 1}} << 0 << QString()
                                  << QByteArray("CURRENT MA\n");
        QTest::newRow("RANGE A") << 1111 << Selections{{1048, 0}} << 0 << QString()
                                 << QByteArray("CURRENT A\n");
        QTest::newRow("RANGE at start")
            << 1111 << none << 0 << QString() << QByteArray("CURRENT?\n");
        QTest::newRow("ANAL 2") << 1113 << Selections{{1049, 2}} << 0 << QString()
                                << QByteArray("ANALOGE2\n");
        QTest::newRow("ANAL 0") << 1113 << Selections{{1049, 0}} << 0 << QString()
                                << QByteArray("ANALOGE0\n");
        QTest::newRow("ANAL at start")
            << 1113 << none << 0 << QString() << QByteArray("ANALOGE?\n");
        QTest::newRow("EXON On") << 1112 << Selections{{1008, 1}} << 0 << QString()
                                 << QByteArray("EXON:1\n");
        QTest::newRow("EXON ?") << 1112 << Selections{{1008, 2}} << 0 << QString()
                                << QByteArray("EXON?\n");
        QTest::newRow("SOUT at start") << 1107 << none << 0 << QString() << QByteArray("SOUT:0\n");
        QTest::newRow("SOUT ?") << 1107 << Selections{{1044, 2}} << 0 << QString()
                                << QByteArray("SOUT?\n");
        QTest::newRow("OCP on/off at start")
            << 1108 << none << 0 << QString() << QByteArray("OCP0\n");
        QTest::newRow("OCP on/off ?")
            << 1108 << Selections{{1045, 2}} << 0 << QString() << QByteArray("OCP?\n");
        QTest::newRow("OVP on/off On")
            << 1109 << Selections{{1046, 1}} << 0 << QString() << QByteArray("OVP1\n");
        QTest::newRow("OVP on/off ?")
            << 1109 << Selections{{1046, 2}} << 0 << QString() << QByteArray("OVP?\n");
        QTest::newRow("SENSE at start, nothing chosen")
            << 1110 << none << 0 << QString() << QByteArray("SENSE?\n");
        QTest::newRow("SENSE Off")
            << 1110 << Selections{{1047, 0}} << 0 << QString() << QByteArray("SENSE:0\n");
        QTest::newRow("SENSE On") << 1110 << Selections{{1047, 1}} << 0 << QString()
                                  << QByteArray("SENSE:1\n");
        QTest::newRow("SENSE ?") << 1110 << Selections{{1047, 2}} << 0 << QString()
                                 << QByteArray("SENSE?\n");
    }
    void buttonWritesItsCommand() {
        QFETCH(int, button);
        QFETCH(Selections, selections);
        QFETCH(int, editId);
        QFETCH(QString, editText);
        QFETCH(QByteArray, wire);
        openPort();
        for (const auto& [listId, index] : selections) {
            list(listId)->setCurrentIndex(index);
        }
        if (editId != 0) {
            edit(editId)->setProgramText(editText);
        }
        click(button);

        QCOMPARE(QByteArray::fromStdString(m_pty->read(static_cast<std::size_t>(wire.size()))),
                 wire);
        QVERIFY(lineIsQuiet());
        QVERIFY(!wire.contains('\r'));
        QCOMPARE(static_cast<qint64>(m_w->link().txCount()), wire.size() + 1);
        // Logged once, as sent.
        const QString log = commandLog();
        QCOMPARE(log.count(QString::fromLatin1(wire.chopped(1))), 1);
        QVERIFY(m_boxes->texts.isEmpty());
    }

    void closedPortTellsAndSendsNothing() {
        // A plain command and one with an argument.
        click(1236);
        click(1024);
        QCOMPARE(m_boxes->texts, QStringList(2, "Serial Port Closed! Please Open Port!"));
        QCOMPARE(m_boxes->captions, QStringList(2, MainWindow::title()));
        QCOMPARE(commandLog(), QString());
        QCOMPARE(static_cast<qint64>(m_w->link().txCount()), 0);
        openPort();
        QVERIFY(lineIsQuiet());
        QCOMPARE(m_boxes->texts.size(), 2);
    }

    void rclValueBecomesSavValue() {
        openPort();
        // The operator chooses the third RCL value with the keyboard.
        QComboBox* rcl = list(1036);
        rcl->setFocus();
        QTest::keyClick(rcl, Qt::Key_Down);
        QTest::keyClick(rcl, Qt::Key_Down);
        QCOMPARE(rcl->currentIndex(), 2);
        QCOMPARE(list(1038)->currentIndex(), 2);
        // A new SAV value leaves RCL where it was.
        QComboBox* sav = list(1038);
        sav->setFocus();
        QTest::keyClick(sav, Qt::Key_Down);
        QCOMPARE(sav->currentIndex(), 3);
        QCOMPARE(rcl->currentIndex(), 2);
        click(1102);
        click(1137);
        QCOMPARE(QByteArray::fromStdString(m_pty->read(10)), QByteArray("SAV4\nRCL3\n"));
        QVERIFY(lineIsQuiet()); // choosing sends nothing
    }

    void vsetRightAfterTypingSendsTheLimit() {
        openPort();
        typeInto(1025, "75");
        click(1024);
        QCOMPARE(QByteArray::fromStdString(m_pty->read(12)), QByteArray("VSET1:61.00\n"));
        QCOMPARE(edit(1025)->text(), QStringLiteral("61.00"));
        QCOMPARE(m_w->setpointValue(Setpoint::Voltage), 75.0f);
        QVERIFY(lineIsQuiet());
    }

    void typingPassesOnlyNumbers() {
        SetpointEdit* e = edit(1025);
        typeInto(1025, "");
        QTest::keyClick(e, Qt::Key_Period);
        QCOMPARE(e->text(), QString()); // no point in an empty edit
        QTest::keyClicks(e, "12");
        QTest::keyClick(e, Qt::Key_Period);
        QCOMPARE(e->text(), QStringLiteral("12."));
        QTest::keyClick(e, Qt::Key_Period);
        QTest::keyClicks(e, "aZ-+ ,e");
        QCOMPARE(e->text(), QStringLiteral("12."));
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QStringLiteral("12"));
        // Six typed characters at most.
        QTest::keyClicks(e, "3.4567");
        QCOMPARE(e->text(), QStringLiteral("123.45"));
        // A point in the selected text still counts; one can go before the digits.
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Period);
        QCOMPARE(e->text(), QStringLiteral("123.45"));
        typeInto(1025, "12");
        QTest::keyClick(e, Qt::Key_Home);
        QTest::keyClick(e, Qt::Key_Period);
        QCOMPARE(e->text(), QStringLiteral(".12"));
        // Keys that type no character work: Delete.
        QTest::keyClick(e, Qt::Key_Delete);
        QCOMPARE(e->text(), QStringLiteral(".2"));
    }

    void clipboardShortcutsHaveNoEffect() {
        SetpointEdit* e = edit(1026);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("99"));
        typeInto(1026, "4.5");
        e->selectAll();
        QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("99"));
        QCOMPARE(e->text(), QStringLiteral("4.5"));
        QTest::keyClick(e, Qt::Key_End);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e->text(), QStringLiteral("4.5"));
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(e->text(), QStringLiteral("4.5"));
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_1);
        QCOMPARE(e->text(), QStringLiteral("4.51"));
        // Shift+Insert pastes as in any edit, held to the six characters.
        clipboard->setText(QStringLiteral("123456789"));
        QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(e->text(), QStringLiteral("4.5112"));
    }

    void contextMenuPasteIsHeldToTheTypingLimit() {
        SetpointEdit* e = edit(1025);
        QGuiApplication::clipboard()->setText(QStringLiteral("1234abc"));
        typeInto(1025, "75");
        QString textWhileOpen;
        bool pasted = false;
        // Pastes through the menu once it is open, then closes it.
        QTimer::singleShot(50, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            textWhileOpen = e->text();
            for (QAction* action : menu->actions()) {
                if (action->text().startsWith(QStringLiteral("&Paste"))) {
                    action->trigger();
                    pasted = true;
                }
            }
            menu->close();
        });
        QContextMenuEvent open(QContextMenuEvent::Keyboard, e->rect().center(),
                               e->mapToGlobal(e->rect().center()));
        QApplication::sendEvent(e, &open);
        QVERIFY(pasted);
        // Opening the menu did not leave the edit: 75 was not cut to the limit.
        QCOMPARE(textWhileOpen, QStringLiteral("75"));
        // Pasted text is not filtered, only held to six characters.
        QCOMPARE(e->text(), QStringLiteral("751234"));
        QVERIFY(e->hasFocus());
        leave(1025);
        QCOMPARE(e->text(), QStringLiteral("61.00"));
    }

    void programTextIsNotCut() {
        SetpointEdit* e = edit(1027);
        // The program may set a longer text; the operator can then only delete.
        e->setProgramText(QStringLiteral("12.34567"));
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_End);
        QTest::keyClick(e, Qt::Key_1);
        QCOMPARE(e->text(), QStringLiteral("12.34567"));
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QStringLiteral("12.345"));
        QTest::keyClick(e, Qt::Key_1);
        QCOMPARE(e->text(), QStringLiteral("12.345"));
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_9);
        QCOMPARE(e->text(), QStringLiteral("12.349"));
    }

    void leavingAppliesTheLimit_data() {
        QTest::addColumn<int>("editId");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<float>("setpoint");
        QTest::newRow("voltage 75") << 1025 << "75"
                                    << "61.00" << 75.0f;
        QTest::newRow("voltage 61.00 stays") << 1025 << "61.00"
                                             << "61.00" << 61.0f;
        QTest::newRow("voltage 12.5 not reformatted") << 1025 << "12.5"
                                                      << "12.5" << 12.5f;
        QTest::newRow("voltage 61.001") << 1025 << "61.001"
                                        << "61.00" << 61.001f;
        QTest::newRow("voltage empty stays") << 1025 << ""
                                             << "" << 0.0f;
        QTest::newRow("voltage 0 no lower limit") << 1025 << "0"
                                                  << "0" << 0.0f;
        QTest::newRow("current 10.5") << 1026 << "10.5"
                                      << "10.000" << 10.5f;
        QTest::newRow("current 10 stays") << 1026 << "10"
                                          << "10" << 10.0f;
        QTest::newRow("over-voltage 70") << 1027 << "70"
                                         << "61.00" << 70.0f;
        QTest::newRow("over-current 12") << 1028 << "12"
                                         << "10.000" << 12.0f;
        QTest::newRow("over-current 9.999") << 1028 << "9.999"
                                            << "9.999" << 9.999f;
    }
    void leavingAppliesTheLimit() {
        QFETCH(int, editId);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(float, setpoint);
        typeInto(editId, typed);
        QCOMPARE(edit(editId)->text(), typed); // nothing happens while typing
        leave(editId);
        QCOMPARE(edit(editId)->text(), shown);
        QCOMPARE(setpointOf(editId), setpoint);
    }

    void spinSteps_data() {
        QTest::addColumn<int>("editId");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("shown");
        QTest::newRow("V up 12.00") << 1025 << "12.00" << true << "12.01";
        QTest::newRow("V up 61.00 wraps") << 1025 << "61.00" << true << "0.01";
        QTest::newRow("V down 0.02") << 1025 << "0.02" << false << "0.01";
        QTest::newRow("V down 0.01 wraps") << 1025 << "0.01" << false << "61.00";
        QTest::newRow("V up typed 75") << 1025 << "75" << true << "0.01";
        QTest::newRow("V down typed 75") << 1025 << "75" << false << "60.99";
        QTest::newRow("V up empty") << 1025 << "" << true << "0.01";
        QTest::newRow("V down empty") << 1025 << "" << false << "61.00";
        QTest::newRow("I up 2.000") << 1026 << "2.000" << true << "2.001";
        QTest::newRow("I up 10.000 stays") << 1026 << "10.000" << true << "10.000";
        QTest::newRow("I down 0.011") << 1026 << "0.011" << false << "0.010";
        QTest::newRow("I down 0.010 wraps") << 1026 << "0.010" << false << "10.000";
        QTest::newRow("I up empty") << 1026 << "" << true << "0.001";
        QTest::newRow("I down empty") << 1026 << "" << false << "10.000";
    }
    void spinSteps() {
        QFETCH(int, editId);
        QFETCH(QString, typed);
        QFETCH(bool, up);
        QFETCH(QString, shown);
        typeInto(editId, typed);
        auto* spin = controlAs<UpDownControl>(m_w.get(), editId == 1025 ? 1128 : 1129);
        QVERIFY(spin != nullptr);
        QTest::mouseClick(up ? spin->upButton() : spin->downButton(), Qt::LeftButton);
        QCOMPARE(edit(editId)->text(), shown);
        QCOMPARE(setpointOf(editId), edit(editId)->value());
        // The click on the spin does not leave the edit.
        QVERIFY(edit(editId)->hasFocus());
    }

    void spinsRepeatFromTheStepResult() {
        // Three up steps and one down on the current; the edit not focused at all.
        auto* spin = controlAs<UpDownControl>(m_w.get(), 1129);
        edit(1026)->setProgramText(QStringLiteral("9.998"));
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(spin->upButton(), Qt::LeftButton);
        }
        QCOMPARE(edit(1026)->text(), QStringLiteral("10.000"));
        QTest::mouseClick(spin->downButton(), Qt::LeftButton);
        QCOMPARE(edit(1026)->text(), QStringLiteral("9.999"));
        QCOMPARE(m_w->setpointValue(Setpoint::Current), 9.999f);
    }
};

QTEST_MAIN(TextPanelTest)
#include "text_panel_test.moc"
