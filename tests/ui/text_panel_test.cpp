// The text command panel of the main window as the operator uses it, with the port open on a real
// pseudo-terminal whose other end the test reads: the bytes each button writes, the message with
// the port closed, the "RCL" value carried over to "SAV", and the setpoint edits (what can be
// typed, the limit when an edit is left, the spin steps).

#include "core/text/number_text.h"
#include "panels/command_table.h"
#include "support/command_cases.h"
#include "support/message_boxes.h"
#include "support/pty.h"
#include "support/scratch_folder.h"
#include "support/setpoint_cases.h"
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
    // Types the text; what the operator cannot type (letters, signs, more than six characters)
    // is put there as the program puts a value read from the settings file, the edit keeping the
    // focus.
    void enterText(int id, const QString& text) {
        typeInto(id, text);
        if (edit(id)->text() != text)
            edit(id)->setProgramText(text);
        QVERIFY(edit(id)->hasFocus());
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

    // The shared table of what each button sends, clicked on the real window.
    void buttonWritesItsCommand_data() {
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < std::size(kCommandCases); ++i)
            QTest::newRow(kCommandCases[i].name) << static_cast<int>(i);
    }
    void buttonWritesItsCommand() {
        QFETCH(int, row);
        const CommandCase& c = kCommandCases[row];
        const CommandDef* command = findCommand(c.buttonId);
        QVERIFY(command != nullptr);
        openPort();
        if (command->argument == CommandArgument::kEditText) {
            edit(command->sourceId)
                ->setProgramText(QString::fromStdU16String(std::u16string(c.edit)));
        } else if (command->argument != CommandArgument::kNone && c.listIndex != kListAsStarted) {
            list(command->sourceId)->setCurrentIndex(c.listIndex);
            QCOMPARE(list(command->sourceId)->currentIndex(), c.listIndex);
        }
        click(c.buttonId);

        const QByteArray wire =
            c.sent.empty() ? QByteArray()
                           : QString::fromStdU16String(std::u16string(c.sent)).toLatin1() + '\n';
        QCOMPARE(QByteArray::fromStdString(m_pty->read(static_cast<std::size_t>(wire.size()))),
                 wire);
        QVERIFY(lineIsQuiet());
        QCOMPARE(static_cast<qint64>(m_w->link().txCount()), wire.size() + 1);
        // Logged once, as sent.
        const QString log = commandLog();
        if (wire.isEmpty())
            QCOMPARE(log, QString());
        else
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

    // The shared table of what leaving an edit does, on the window's edits.
    void leavingAppliesTheLimit_data() {
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < std::size(kLeaveCases); ++i)
            QTest::newRow(kLeaveCases[i].name) << static_cast<int>(i);
    }
    void leavingAppliesTheLimit() {
        QFETCH(int, row);
        const LeaveCase& c = kLeaveCases[row];
        const QString text = QString::fromStdU16String(std::u16string(c.text));
        enterText(c.editId, text);
        QCOMPARE(edit(c.editId)->text(), text); // nothing happens while typing
        leave(c.editId);
        QCOMPARE(edit(c.editId)->text(),
                 c.replacement.empty() ? text
                                       : QString::fromStdU16String(std::u16string(c.replacement)));
        // The setpoint is the value as typed, not as cut.
        QCOMPARE(setpointOf(c.editId), textToFloat(c.text));
    }

    // The shared table of spin steps, as the arrows beside the edits make them.
    void spinSteps_data() {
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < std::size(kSpinCases); ++i) {
            // A click asks for one step up or down; the other deltas come from no arrow.
            if (kSpinCases[i].delta == 1 || kSpinCases[i].delta == -1)
                QTest::newRow(kSpinCases[i].name) << static_cast<int>(i);
        }
    }
    void spinSteps() {
        QFETCH(int, row);
        const SpinCase& c = kSpinCases[row];
        enterText(c.editId, QString::fromStdU16String(std::u16string(c.text)));
        auto* spin = controlAs<UpDownControl>(m_w.get(), c.editId == 1025 ? 1128 : 1129);
        QVERIFY(spin != nullptr);
        QTest::mouseClick(c.delta < 0 ? spin->upButton() : spin->downButton(), Qt::LeftButton);
        QCOMPARE(edit(c.editId)->text(), QString::fromStdU16String(std::u16string(c.expected)));
        QCOMPARE(setpointOf(c.editId), edit(c.editId)->value());
        // The click on the spin does not leave the edit.
        QVERIFY(edit(c.editId)->hasFocus());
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
