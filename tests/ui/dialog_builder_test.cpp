// The dialog builder: dialog units follow the font, every control is reachable by its ID with the
// widget its kind asks for, style flags take effect, and fitting a dialog into a smaller area.

#include "panels/command_table.h"
#include "panels/modbus_panel_table.h"
#include "panels/setpoint_rules.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/main_window_layout.h"
#include "ui/layout/modbus_panel_layout.h"
#include "ui/widgets/up_down_control.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

using K = ControlKind;

// The tests below pick these rows by ID and rely on their places: 15 and 16 share y = 20 so that
// one limits the other, and 14 lies far right so that a halved dialog has to move it.
constexpr DialogControl kSample[] = {
    {kNoControlId, K::Group, "Frame", 2, 2, 196, 96, kNoStyle},
    {10, K::Static, "Label", 0, 0, 4, 8, kNoStyle},
    {11, K::Edit, "", 100, 40, 40, 12, kNumber},
    {12, K::Edit, "", 10, 60, 80, 30, kMultiline | kReadOnly | kVScroll},
    {13, K::Combo, "", 150, 10, 40, 60, kEditable},
    {14, K::Button, "Go", 400, 80, 40, 14, kDisabled},
    {15, K::Check, "A check box with a long caption", 10, 20, 30, 10, kNoStyle},
    {16, K::Button, "Next", 120, 20, 40, 14, kHidden},
    {17, K::StatusBar, "", 0, 0, 0, 0, kNoStyle},
};
// 460 by 120 dialog units at 9 pt. A unit is a quarter of an average character across and an
// eighth of a line down, so this is 115 characters by 15 lines.
constexpr DialogTemplate kSampleTemplate{1, 460, 120, 9, kSample};

// Only the size differs from the application's font, so the metrics measured here are comparable
// with those of a dialog built at the same point size.
QFont fontOf(int pointSize) {
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    return font;
}

// Mean advance over the 52 letters, kept as a fraction: rounding it here would add up over the 100
// characters that unitsFollowTheFont() measures.
double averageWidth(const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(
               QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
           52.0;
}

// The widget class each kind must become.
bool hasClassOfKind(const QWidget* w, ControlKind kind) {
    // A failed qobject_cast gives null, which converts to false. An Edit may be either of two
    // classes, since a multi-line one becomes a QPlainTextEdit; a value outside the listed kinds
    // falls through to false.
    switch (kind) {
    case K::Static:
        return qobject_cast<const QLabel*>(w);
    case K::Edit:
        return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
    case K::Button:
        return qobject_cast<const QPushButton*>(w);
    case K::Check:
        return qobject_cast<const QCheckBox*>(w);
    case K::Radio:
        return qobject_cast<const QRadioButton*>(w);
    case K::Combo:
        return qobject_cast<const QComboBox*>(w);
    case K::Group:
        return qobject_cast<const QGroupBox*>(w);
    case K::Tab:
        return qobject_cast<const QTabWidget*>(w);
    case K::ListBox:
        return qobject_cast<const QListWidget*>(w);
    case K::Spin:
        return qobject_cast<const UpDownControl*>(w);
    case K::Separator:
        return qobject_cast<const QFrame*>(w);
    case K::StatusBar:
        return qobject_cast<const QStatusBar*>(w);
    }
    return false;
}

// The row of a control in its window's table, or null.
const DialogControl* rowOf(const DialogTemplate& tmpl, int id) {
    // The first row with the ID wins, and the result points at the row in the table itself, not at
    // a copy.
    for (const DialogControl& c : tmpl.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Whether the window has a control of that kind with that ID; says which when not.
bool hasControl(const DialogTemplate& tmpl, int id, ControlKind kind) {
    // A control of the wrong kind counts as missing. The warning carries the IDs because QVERIFY
    // in a loop prints only the expression, not which entry failed.
    const DialogControl* row = rowOf(tmpl, id);
    if (row != nullptr && row->kind == kind)
        return true;
    qWarning("template %d: no control %d of kind %d", tmpl.id, id, static_cast<int>(kind));
    return false;
}

} // namespace

class DialogBuilderTest : public QObject {
    Q_OBJECT
private slots:
    void unitsFollowTheFont_data() {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("8 pt") << 8;
        QTest::newRow("9 pt") << 9;
        QTest::newRow("16 pt") << 16;
    }
    void unitsFollowTheFont() {
        QFETCH(int, pointSize);
        // Expected places follow from the units: x = 400 is 400 / 4 = 100 characters, y = 160 is
        // 160 / 8 = 20 lines, and the dialog's width of 500 is 125 characters.
        constexpr DialogControl controls[] = {
            {1, K::Static, "", 0, 0, 4, 8, kNoStyle},      // one average character, one line
            {2, K::Static, "", 400, 160, 40, 8, kNoStyle}, // 100 characters right, 20 lines down
        };
        const DialogTemplate tmpl{2, 500, 200, pointSize, controls};
        QWidget dialog;
        buildDialog(tmpl, &dialog);
        const QFont font = fontOf(pointSize);
        const double avg = averageWidth(font);
        const double line = QFontMetricsF(font).height();

        QCOMPARE(dialog.font().pointSize(), pointSize);
        const QWidget* one = findControl(&dialog, 1);
        QVERIFY(std::abs(one->width() - avg) <= 1.0);
        QVERIFY(std::abs(one->height() - line) <= 1.0);
        const QWidget* far = findControl(&dialog, 2);
        // One pixel of tolerance for the whole distance, so a character width rounded before
        // multiplying by 100 would show up here.
        QVERIFY(std::abs(far->x() - 100 * avg) <= 1.0);
        // Rounding up adds less than a pixel a line, hence less than 20 pixels over 20 lines.
        QVERIFY(std::abs(far->y() - 20 * line) <= 20.0); // the line height is rounded up
        QVERIFY(std::abs(dialog.width() - 125 * avg) <= 1.0);
        // Equal limits mean the built dialog has a fixed size; fitsIntoASmallerArea() has to lift
        // them before it can resize.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    }

    // The rule tables address controls by name only: each name must be a control of its window's
    // layout of the kind the rule drives, or a click would reach nothing.
    void ruleTablesNameControlsOfTheirLayout() {
        const DialogTemplate& main = mainWindowLayout();
        for (const CommandDef& command : commandSet()) {
            QVERIFY(hasControl(main, command.buttonId, K::Button));
            // The argument decides the source's kind: typed text comes from an edit, any other
            // argument from a list, and with kNone sourceId is not looked up.
            if (command.argument == CommandArgument::kEditText)
                QVERIFY(hasControl(main, command.sourceId, K::Edit));
            else if (command.argument != CommandArgument::kNone)
                QVERIFY(hasControl(main, command.sourceId, K::Combo));
        }
        for (const ListDef& list : commandLists())
            QVERIFY(hasControl(main, list.listId, K::Combo));
        for (const SetpointDef& setpoint : setpoints()) {
            QVERIFY(hasControl(main, setpoint.editId, K::Edit));
            // A spinId of 0 stands for a setpoint without arrows.
            if (setpoint.spinId != 0)
                QVERIFY(hasControl(main, setpoint.spinId, K::Spin));
        }

        const DialogTemplate& panel = modbusPanelLayout();
        for (const CoilEntry& coil : kCoilMap) {
            QVERIFY(hasControl(panel, coil.buttonId, K::Button));
            QVERIFY(hasControl(panel, coil.listId, K::Combo));
        }
        for (const RegisterEntry& reg : kRegisterMap) {
            QVERIFY(hasControl(panel, reg.readButtonId, K::Button));
            // With a writeButtonId of 0 there is nothing to write, so the source edit is not
            // looked up either.
            if (reg.writeButtonId != 0) {
                QVERIFY(hasControl(panel, reg.writeButtonId, K::Button));
                QVERIFY(hasControl(panel, reg.sourceEditId, K::Edit));
            }
        }
        for (const ValueEdit& value : kValueEdits)
            QVERIFY(hasControl(panel, value.editId, K::Edit));
        // Each radio button's caption ends in the index of the order it picks.
        for (const FloatOrderChoice& choice : kFloatOrderChoices) {
            QVERIFY(hasControl(panel, choice.radioId, K::Radio));
            // rowOf() cannot be null here: a failed QVERIFY above has already returned from the
            // test. Index 2, for example, needs a caption ending in "(2)".
            const QString caption = QString::fromUtf8(rowOf(panel, choice.radioId)->caption);
            QVERIFY2(caption.endsWith(QStringLiteral("(%1)").arg(choice.index)),
                     qPrintable(caption));
        }
    }

    void everyControlIsFoundByItsId_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("template 102") << 102;
        QTest::newRow("template 139") << 139;
    }
    void everyControlIsFoundByItsId() {
        QFETCH(int, which);
        const DialogTemplate& tmpl = which == 102 ? mainWindowLayout() : modbusPanelLayout();
        QWidget dialog;
        buildDialog(tmpl, &dialog);
        // Rows without an ID are only counted here; the count is compared with the widgets built
        // for them after the loop.
        int unnamed = 0;
        for (const DialogControl& c : tmpl.controls) {
            if (c.id == kNoControlId) {
                ++unnamed;
                continue;
            }
            QWidget* w = findControl(&dialog, c.id);
            QVERIFY2(w != nullptr, qPrintable(QString::number(c.id)));
            // Control 1025, for example, must be named "id1025", and controlIdOf() must lead back
            // from the widget to the same number.
            QCOMPARE(w->objectName(), QStringLiteral("id%1").arg(c.id));
            QCOMPARE(controlIdOf(w), c.id);
            QVERIFY2(hasClassOfKind(w, c.kind), qPrintable(QString::number(c.id)));
            // QAbstractButton covers push buttons, check boxes and radio buttons in one cast;
            // kinds without a caption to compare pass through all three casts.
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                QCOMPARE(button->text(), QString::fromUtf8(c.caption));
            }
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QCOMPARE(label->text(), QString::fromUtf8(c.caption));
            }
            if (auto* group = qobject_cast<QGroupBox*>(w)) {
                QCOMPARE(group->title(), QString::fromUtf8(c.caption));
            }
        }
        // Unnamed controls exist too, with no ID to find them by.
        int foundUnnamed = 0;
        // Only direct children are dialog controls; deeper ones are parts of a control. A valid
        // "controlId" property tells a control built without an ID from a helper widget that has
        // none. Each match adds 1.
        for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            foundUnnamed += controlIdOf(w) == kNoControlId && w->property("controlId").isValid();
        }
        QCOMPARE(foundUnnamed, unnamed);
        // Several widgets may carry kNoControlId, so a search for it must find nothing rather than
        // an arbitrary one.
        QCOMPARE(findControl(&dialog, kNoControlId), nullptr);
    }

    // IDs are unique within one dialog only: 1038 is used both in the main window and in the
    // terminal page. A search that descended into a nested dialog could return the other one's
    // control.
    void idsAreSearchedInOneDialogOnly() {
        QWidget outer;
        buildDialog(kSampleTemplate, &outer);
        // Owned by outer, which deletes it.
        auto* inner = new QWidget(&outer);
        constexpr DialogControl innerControls[] = {{99, K::Button, "Inner", 0, 0, 10, 10, 0}};
        buildDialog(DialogTemplate{3, 20, 20, 9, innerControls}, inner);
        QVERIFY(findControl(inner, 99) != nullptr);
        QCOMPARE(findControl(&outer, 99), nullptr);
        QCOMPARE(controlAs<QLineEdit>(&outer, 14), nullptr); // a button is not an edit
        QVERIFY(controlAs<QPushButton>(&outer, 14) != nullptr);
    }

    void styleFlagsTakeEffect() {
        QWidget dialog;
        buildDialog(kSampleTemplate, &dialog);
        // A child's isVisible() is true only once its window is shown, while isHidden() tells
        // whether the child itself was hidden.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QVERIFY(!findControl(&dialog, 14)->isEnabled());
        QVERIFY(findControl(&dialog, 11)->isEnabled());
        QVERIFY(findControl(&dialog, 16)->isHidden());
        QVERIFY(findControl(&dialog, 15)->isVisible());

        auto* number = controlAs<QLineEdit>(&dialog, 11);
        number->setFocus();
        // kNumber lets only digits through: of "a1b2-3." the letters, the minus and the point are
        // dropped, leaving "123".
        QTest::keyClicks(number, "a1b2-3.");
        QCOMPARE(number->text(), QStringLiteral("123"));

        auto* multi = controlAs<QPlainTextEdit>(&dialog, 12);
        QVERIFY(multi != nullptr);
        QVERIFY(multi->isReadOnly());
        QCOMPARE(multi->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        QVERIFY(controlAs<QComboBox>(&dialog, 13)->isEditable());
        // The counterpart without kEditable, taken from the real main window.
        QWidget mainWindow;
        buildDialog(mainWindowLayout(), &mainWindow);
        QVERIFY(!controlAs<QComboBox>(&mainWindow, kIdListBeep)->isEditable());
        // In a QDialog, Enter presses a default or auto-default button. Neither flag may be set,
        // or Enter in an edit could send a command.
        for (QPushButton* b : mainWindow.findChildren<QPushButton*>()) {
            QVERIFY2(!b->autoDefault() && !b->isDefault(), qPrintable(b->text()));
        }
    }

    void fitsIntoASmallerArea() {
        QWidget dialog;
        buildDialog(kSampleTemplate, &dialog);
        // Taken before any resize, as the reference for both the halved and the doubled dialog.
        const QRect natural = findControl(&dialog, 14)->geometry();
        const QSize full = dialog.size();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Without lifting the fixed size first, resize() would be clamped and nothing would
        // shrink.
        dialog.setMinimumSize(0, 0);
        dialog.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        dialog.resize(full.width() / 2, full.height() / 2);
        const QRect half = findControl(&dialog, 14)->geometry();
        // The button starts at 400 of 460 units, so in half the width (230) it would lie wholly
        // outside if it were not moved.
        QVERIFY(half.right() < dialog.width());
        // One pixel allows for rounding the scaled position.
        QVERIFY(std::abs(half.x() - natural.x() / 2) <= 1);
        QVERIFY(std::abs(half.y() - natural.y() / 2) <= 1);
        auto* bar = controlAs<QStatusBar>(&dialog, 17);
        // QRect::bottom() is the last row inside the rectangle, hence the height minus 1.
        QCOMPARE(bar->geometry().bottom(), dialog.height() - 1);
        QCOMPARE(bar->width(), dialog.width());

        // A larger area leaves the controls where the font puts them.
        dialog.resize(full.width() * 2, full.height() * 2);
        QCOMPARE(findControl(&dialog, 14)->geometry(), natural);
        // The status bar is the exception: it follows the dialog's bottom edge even where the
        // other controls stay put.
        QCOMPARE(bar->geometry().bottom(), dialog.height() - 1);
    }

    void longCaptionRunsOnUpToTheNextControl() {
        QWidget dialog;
        buildDialog(kSampleTemplate, &dialog);
        const QWidget* check = findControl(&dialog, 15);
        // Control 16 is hidden, yet its place still limits how far the caption may grow.
        const QWidget* next = findControl(&dialog, 16); // on the same line, further right
        // The width the row asks for, 30 units or 7.5 average characters, is too little for a
        // caption of 31 characters, so the check box must come out wider.
        const int boxWidth = mapDialogRect(baseUnitsOf(dialog.font()), 10, 20, 30, 10).width();
        QVERIFY(check->width() > boxWidth);
        QVERIFY(check->geometry().right() < next->geometry().left());
    }

    void upDownAsksForSteps() {
        UpDownControl spin;
        spin.resize(20, 30);
        spin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&spin));
        // The spy must exist before the first click, since it records only signals emitted after
        // it is attached.
        QSignalSpy steps(&spin, &UpDownControl::deltaPos);
        QTest::mouseClick(spin.upButton(), Qt::LeftButton);
        QTest::mouseClick(spin.downButton(), Qt::LeftButton);
        QTest::keyClick(&spin, Qt::Key_Up);
        QTest::keyClick(&spin, Qt::Key_Down);
        QCOMPARE(steps.count(), 4);
        // Recorded in the order of the inputs above. Up is -1 and down is +1, the signs the
        // setpoint rules expect: -1 turns 12.00 V into 12.01.
        QCOMPARE(steps.at(0).at(0).toInt(), -1);
        QCOMPARE(steps.at(1).at(0).toInt(), 1);
        QCOMPARE(steps.at(2).at(0).toInt(), -1);
        QCOMPARE(steps.at(3).at(0).toInt(), 1);
        // The buttons must not overlap, with up wholly above down.
        QVERIFY(spin.upButton()->geometry().bottom() < spin.downButton()->geometry().top());
    }
};

// Creates the QApplication that widgets and fontOf() need, then runs the private slots as tests; a
// slot ending in _data supplies the rows for the test it is named after.
QTEST_MAIN(DialogBuilderTest)
#include "dialog_builder_test.moc"
