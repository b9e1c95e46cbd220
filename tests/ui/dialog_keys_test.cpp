// The Enter and Escape rule of the windows: Enter presses a focused push button once, reaches a
// multi-line edit that wants it and does nothing anywhere else; Escape does nothing; neither ever
// closes the window. Controls added after the rule are under it, other windows (message boxes,
// a list's popup) are not, and a panel under the rule inside a window under the rule presses a
// button once.

#include "ui/layout/dialog_builder.h"
#include "ui/widgets/dialog_keys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using K = ControlKind;

constexpr int kButton = 1;
constexpr int kEdit = 2;
constexpr int kWantReturnEdit = 3;
constexpr int kMultiEdit = 4;
constexpr int kList = 5;

constexpr DialogControl kControls[] = {
    {kButton, K::Button, "Press", 10, 10, 40, 14, kNoStyle},
    {kEdit, K::Edit, "ab", 60, 10, 40, 12, kAutoHScroll},
    {kWantReturnEdit, K::Edit, "ab", 10, 30, 80, 40, kMultiline | kWantReturn},
    {kMultiEdit, K::Edit, "ab", 100, 30, 80, 40, kMultiline},
    {kList, K::Combo, "", 110, 10, 40, 60, kNoStyle},
};
constexpr DialogTemplate kTemplate{1, 200, 80, 9, kControls};

// A dialog built from the template, shown, its combo filled, under the rule unless told not to.
struct Dialog {
    explicit Dialog(bool rule = true) {
        buildDialog(kTemplate, &dialog);
        controlAs<QComboBox>(&dialog, kList)
            ->addItems({QStringLiteral("one"), QStringLiteral("two")});
        if (rule) {
            DialogKeys::install(&dialog);
        }
        dialog.show();
    }

    QStringList editTexts() const {
        return {controlAs<QLineEdit>(&dialog, kEdit)->text(),
                controlAs<QPlainTextEdit>(&dialog, kWantReturnEdit)->toPlainText(),
                controlAs<QPlainTextEdit>(&dialog, kMultiEdit)->toPlainText()};
    }

    QDialog dialog;
};

// Puts the caret at the end of every edit, so that a new line would show at the end.
void caretsToEnd(QDialog& dialog) {
    controlAs<QLineEdit>(&dialog, kEdit)->end(false);
    for (int id : {kWantReturnEdit, kMultiEdit}) {
        controlAs<QPlainTextEdit>(&dialog, id)->moveCursor(QTextCursor::End);
    }
}

} // namespace

class DialogKeysTest : public QObject {
    Q_OBJECT
private slots:
    void keysInEachControl_data() {
        QTest::addColumn<int>("focusId"); // 0: the window itself
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("texts"); // edit, want-return edit, multi-line edit
        const QStringList unchanged{"ab", "ab", "ab"};
        const int none = Qt::NoModifier;
        QTest::newRow("Enter on the button presses it")
            << kButton << int(Qt::Key_Return) << none << 1 << unchanged;
        QTest::newRow("keypad Enter on the button presses it")
            << kButton << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1 << unchanged;
        QTest::newRow("Ctrl+Enter on the button")
            << kButton << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0 << unchanged;
        QTest::newRow("Escape on the button")
            << kButton << int(Qt::Key_Escape) << none << 0 << unchanged;
        QTest::newRow("Enter in the edit")
            << kEdit << int(Qt::Key_Return) << none << 0 << unchanged;
        QTest::newRow("Escape in the edit")
            << kEdit << int(Qt::Key_Escape) << none << 0 << unchanged;
        QTest::newRow("Enter in the want-return edit starts a line")
            << kWantReturnEdit << int(Qt::Key_Return) << none << 0
            << QStringList{"ab", "ab\n", "ab"};
        QTest::newRow("keypad Enter in the want-return edit starts a line")
            << kWantReturnEdit << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0
            << QStringList{"ab", "ab\n", "ab"};
        QTest::newRow("Escape in the want-return edit")
            << kWantReturnEdit << int(Qt::Key_Escape) << none << 0 << unchanged;
        QTest::newRow("Enter in a multi-line edit without want-return")
            << kMultiEdit << int(Qt::Key_Return) << none << 0 << unchanged;
        QTest::newRow("Enter on the list")
            << kList << int(Qt::Key_Return) << none << 0 << unchanged;
        QTest::newRow("Escape on the list")
            << kList << int(Qt::Key_Escape) << none << 0 << unchanged;
        QTest::newRow("Enter on the window") << 0 << int(Qt::Key_Return) << none << 0 << unchanged;
        QTest::newRow("Escape on the window") << 0 << int(Qt::Key_Escape) << none << 0 << unchanged;
    }
    void keysInEachControl() {
        QFETCH(int, focusId);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, clicks);
        QFETCH(QStringList, texts);
        Dialog d;
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        caretsToEnd(d.dialog);
        QSignalSpy pressed(controlAs<QPushButton>(&d.dialog, kButton), &QPushButton::clicked);
        QSignalSpy finished(&d.dialog, &QDialog::finished);
        QSignalSpy returnPressed(controlAs<QLineEdit>(&d.dialog, kEdit), &QLineEdit::returnPressed);
        QWidget* target = focusId != 0 ? findControl(&d.dialog, focusId) : &d.dialog;
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(pressed.count(), clicks);
        QCOMPARE(d.editTexts(), texts);
        QVERIFY(d.dialog.isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(returnPressed.count(), 0); // Enter never reaches a single-line edit
    }

    // Without the rule, the same dialog closes on Escape: the rows above show the rule at work.
    void withoutTheRuleEscapeCloses() {
        Dialog d(false);
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        auto* edit = controlAs<QLineEdit>(&d.dialog, kEdit);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(!d.dialog.isVisible());
    }

    void heldEnterPressesOnce() {
        Dialog d;
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        auto* button = controlAs<QPushButton>(&d.dialog, kButton);
        QSignalSpy pressed(button, &QPushButton::clicked);
        button->setFocus();
        for (bool repeat : {false, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                            repeat);
            QApplication::sendEvent(button, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(button, &release);
        QCOMPARE(pressed.count(), 1);
    }

    // A page built elsewhere and put in afterwards, and controls created in it later still. The
    // buttons are no default buttons, as the builder makes them, so only the rule presses them.
    void controlsAddedLaterAreUnderTheRule() {
        Dialog d;
        auto* page = new QWidget;
        auto* early = new QPushButton(QStringLiteral("Early"), page);
        page->setParent(&d.dialog);
        page->setGeometry(0, 0, 100, 80);
        auto* late = new QPushButton(QStringLiteral("Late"), page);
        late->move(50, 0);
        auto* edit = new QPlainTextEdit(QStringLiteral("ab"), page);
        edit->setGeometry(0, 30, 100, 40);
        page->show();
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        QSignalSpy finished(&d.dialog, &QDialog::finished);
        for (QPushButton* button : {early, late}) {
            button->setAutoDefault(false);
            QSignalSpy pressed(button, &QPushButton::clicked);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            QTest::keyClick(button, Qt::Key_Escape);
            QCOMPARE(pressed.count(), 1);
        }
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->toPlainText(), QStringLiteral("ab"));
        QVERIFY(d.dialog.isVisible());
        QCOMPARE(finished.count(), 0);
    }

    void otherWindowsKeepTheirKeys() {
        Dialog d;
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        // A message box the dialog owns closes on Escape as always.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Title"),
                                    QStringLiteral("Text"), QMessageBox::Ok, &d.dialog);
        QSignalSpy boxFinished(box, &QDialog::finished);
        box->open();
        QVERIFY(QTest::qWaitForWindowActive(box));
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(boxFinished.count(), 1, 5000);
        QVERIFY(d.dialog.isVisible());
        delete box;

        // A list's popup takes Enter to choose and Escape to close.
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        auto* list = controlAs<QComboBox>(&d.dialog, kList);
        list->setFocus();
        list->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(list->view()->isVisible(), 5000);
        QTest::keyClick(list->view(), Qt::Key_Down);
        QTest::keyClick(list->view(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!list->view()->isVisible(), 5000);
        QCOMPARE(list->currentIndex(), 1);
        list->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(list->view()->isVisible(), 5000);
        QTest::keyClick(list->view(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!list->view()->isVisible(), 5000);
        QVERIFY(d.dialog.isVisible());
    }

    void panelInsideAWindow_data() {
        QTest::addColumn<bool>("windowRule");
        QTest::newRow("rule on the panel only") << false;
        QTest::newRow("rule on the panel and the window") << true;
    }
    // As the Modbus panel lies in the main window: the panel's keys never close the window, and a
    // button pressed with Enter is pressed once, however many rules cover it.
    void panelInsideAWindow() {
        QFETCH(bool, windowRule);
        QDialog window;
        auto* panel = new QWidget(&window);
        buildDialog(kTemplate, panel);
        DialogKeys::install(panel);
        if (windowRule) {
            DialogKeys::install(&window);
        }
        window.resize(panel->size());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy finished(&window, &QDialog::finished);
        auto* button = controlAs<QPushButton>(panel, kButton);
        QSignalSpy pressed(button, &QPushButton::clicked);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Escape);
        auto* edit = controlAs<QLineEdit>(panel, kEdit);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(pressed.count(), 1);
        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
    }
};

QTEST_MAIN(DialogKeysTest)
#include "dialog_keys_test.moc"
