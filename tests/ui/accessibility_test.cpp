// Keyboard and screen-reader access to the program's windows: every control that takes input is
// named, through Qt's accessibility interface, after the caption that labels it on screen, and Tab
// visits the visible controls in the order they are read, the terminal page before the panel on
// the right, in text-command mode and in Modbus mode.

#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/main_window_layout.h"
#include "ui/layout/modbus_panel_layout.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/terminal_page.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <initializer_list>
#include <memory>

namespace {

// The dialog of the main window that was built from a template.
QWidget* dialogOf(const MainWindow& w, int templateId) {
    switch (templateId) {
    case 102:
        return const_cast<MainWindow*>(&w);
    case 129:
        return (&w.terminalPage());
    default:
        return (&w.modbusPanel());
    }
}

const DialogTemplate& templateOf(int templateId) {
    switch (templateId) {
    case 102:
        return mainWindowLayout();
    case 129:
        return terminalPageLayout();
    default:
        return modbusPanelLayout();
    }
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

bool takesInput(ControlKind kind) {
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::Button:
    case ControlKind::Check:
    case ControlKind::Radio:
    case ControlKind::Combo:
    case ControlKind::ListBox:
    case ControlKind::Spin:
        return true;
    default:
        return false;
    }
}

bool isCaptionOf(const DialogTemplate& tmpl, const char* text) {
    for (const DialogControl& c : tmpl.controls) {
        if (QByteArray(c.caption) == text) {
            return true;
        }
    }
    return false;
}

// A focus stop as "tab" (the tab bar), "page:<ID>", "main:<ID>" or "panel:<ID>".
QString stopOf(const MainWindow& w, const QWidget* focus) {
    if (focus == nullptr) {
        return QStringLiteral("<none>");
    }
    if (focus == w.tab()->tabBar()) {
        return QStringLiteral("tab");
    }
    const QWidget* dialog = focus->parentWidget();
    const QString where = dialog == &w                    ? QStringLiteral("main")
                          : dialog == (&w.terminalPage()) ? QStringLiteral("page")
                          : dialog == (&w.modbusPanel())  ? QStringLiteral("panel")
                                                          : focus->metaObject()->className();
    return QStringLiteral("%1:%2").arg(where).arg(controlIdOf(focus));
}

QStringList stops(const char* dialog, std::initializer_list<int> ids) {
    QStringList stops;
    for (int id : ids) {
        stops << QStringLiteral("%1:%2").arg(QLatin1String(dialog)).arg(id);
    }
    return stops;
}

// The stops met from the tab bar on, pressing `key` until the focus is back on the tab bar.
QStringList walk(const MainWindow& w, Qt::Key key) {
    QWidget* start = w.tab()->tabBar();
    start->setFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int i = 0; i < 300; ++i) {
        QWidget* focus = QApplication::focusWidget();
        stops << stopOf(w, focus);
        QTest::keyClick(focus, key);
        if (QApplication::focusWidget() == start) {
            break;
        }
    }
    return stops;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ScratchFolder> m_dir;
    std::unique_ptr<MainWindow> m_window;

    // One main window (with its page and panel) for the tests that only look at it.
    MainWindow& window() {
        if (!m_window) {
            m_window = std::make_unique<MainWindow>();
        }
        return *m_window;
    }

private slots:
    void initTestCase() {
        // The main window reads its settings from the current directory.
        m_dir = std::make_unique<ScratchFolder>();
        QVERIFY(m_dir->isValid());
    }
    void cleanupTestCase() {
        m_window.reset();
        m_dir.reset();
    }

    void controlsAreNamedByTheirLabels_data() {
        QTest::addColumn<int>("templateId");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        const auto row = [](int templateId, int id, const char* name) {
            QTest::addRow("%d/%d %s", templateId, id, name)
                << templateId << id << QString::fromUtf8(name);
        };
        row(102, 1025, "VOLTage Setiting(V):");
        row(102, 1128, "VOLTage Setiting(V):");
        row(102, 1026, "CURRent Setting(A):");
        row(102, 1129, "CURRent Setting(A):");
        row(102, 1027, "OverVoltage  Set(V):");
        row(102, 1028, "OverCurrent  Set(A):");
        row(102, 1047, "Ext Compensation:");
        row(102, 1011, "Beep Set:");
        row(102, 1007, "LOCK Set:");
        row(102, 1008, "External Switch:");
        row(102, 1038, "SAV Value:");
        row(102, 1036, "RCL Value:");
        row(102, 1044, "Boot output save");
        row(102, 1009, "OUTPut Set:");
        row(102, 1045, "OCP OnOff Set:");
        row(102, 1046, "OVP OnOff Set:");
        row(102, 1048, "Current Range Set:");
        row(102, 1049, "Analog Set:");
        row(129, 1039, "PORT:");
        row(129, 1038, "BAUDRate:");
        row(129, 1020, "ModBus RS485_ID:");
        row(129, 1042, "Data Receive");
        row(129, 1048, "Command log");
        row(129, 1043, "Data Send");
        row(139, 1208, "ON/OFF");
        row(139, 1212, "BEEP");
        row(139, 1214, "LOCK");
        row(139, 1216, "OVP");
        row(139, 1218, "OCP");
        row(139, 1220, "AUTO");
        row(139, 1222, "LIST");
        row(139, 1224, "SENSE");
        row(139, 1226, "TRIG");
        row(139, 1228, "CV/CC");
        row(139, 1230, "EXIT");
        row(139, 1232, "M12");
        row(139, 1020, "0004H~0005H");
        row(139, 1021, "0006H~0007H");
        row(139, 1022, "0008H~0009H");
        row(139, 1023, "000AH~000BH");
    }
    void controlsAreNamedByTheirLabels() {
        QFETCH(int, templateId);
        QFETCH(int, id);
        QFETCH(QString, name);
        QWidget* control = findControl(dialogOf(window(), templateId), id);
        QVERIFY(control != nullptr);
        QCOMPARE(nameOf(control), name);

        // A list keeps its role, and its selected item stays its value.
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(combo);
            QCOMPARE(iface->role(), QAccessible::ComboBox);
            const QString shown =
                combo->isEditable() ? combo->lineEdit()->text() : combo->currentText();
            QCOMPARE(iface->text(QAccessible::Value), shown);
            QCOMPARE(iface->child(0)->object(), static_cast<QObject*>(combo->view()));
        }
    }

    // A named list is still a whole drop-down list to a screen reader: its dropped list and its
    // edit field as children, its state, and the action that opens and closes it.
    void listsKeepTheirParts_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("editable");
        QTest::newRow("port list (editable)") << int{kIdPortList} << true;
        QTest::newRow("baud list") << int{kIdBaudList} << false;
    }
    void listsKeepTheirParts() {
        QFETCH(int, id);
        QFETCH(bool, editable);
        MainWindow& w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* combo = controlAs<QComboBox>((&w.terminalPage()), id);
        QCOMPARE(combo->isEditable(), editable);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(combo);

        QCOMPARE(iface->childCount(), editable ? 2 : 1);
        for (int i = 0; i < iface->childCount(); ++i) {
            QVERIFY(iface->child(i) != nullptr);
            QCOMPARE(iface->indexOfChild(iface->child(i)), i);
        }
        if (editable) {
            QCOMPARE(iface->child(1)->object(), static_cast<QObject*>(combo->lineEdit()));
            QCOMPARE(iface->focusChild(), iface->child(1));
        }
        QCOMPARE(iface->indexOfChild(iface), -1);
        QVERIFY(iface->state().expandable);
        QCOMPARE(bool(iface->state().editable), editable);

        QAccessibleActionInterface* actions = iface->actionInterface();
        QVERIFY(actions != nullptr);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(combo->view()->isVisible());
        QVERIFY(iface->state().expanded);
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(!combo->view()->isVisible());
        QVERIFY(!iface->state().expanded);
        w.hide();
    }

    void everyInputControlHasAName_data() {
        QTest::addColumn<int>("templateId");
        QTest::newRow("main window 102") << 102;
        QTest::newRow("terminal page 129") << 129;
        QTest::newRow("Modbus panel 139") << 139;
    }
    void everyInputControlHasAName() {
        QFETCH(int, templateId);
        const DialogTemplate& tmpl = templateOf(templateId);
        QWidget* dialog = dialogOf(window(), templateId);
        int checked = 0;
        for (const DialogControl& c : tmpl.controls) {
            if (!takesInput(c.kind)) {
                continue;
            }
            const QString what = QStringLiteral("control %1").arg(c.id);
            QWidget* control = findControl(dialog, c.id);
            QVERIFY2(control != nullptr, qPrintable(what));
            // Named by its own caption, or else by the caption that labels it, which is on the
            // same window; only the command log has no caption to be named by.
            const char* expected = c.label != nullptr ? c.label : c.caption;
            QVERIFY2(*expected != '\0', qPrintable(what));
            QCOMPARE(nameOf(control), QString::fromUtf8(expected));
            if (c.label != nullptr && !(templateId == 129 && c.id == kIdCommandLog)) {
                QVERIFY2(isCaptionOf(tmpl, c.label), qPrintable(what + " " + c.label));
            }
            ++checked;
        }
        QVERIFY(checked > 10);
    }

    void tabFollowsTheScreen_data() {
        QTest::addColumn<QString>("modeSwitch");
        QTest::addColumn<QStringList>("expected");

        // The status bar's "Timestamps" and "Log traffic" boxes come last, where the bar lies.
        const QStringList page = stops("page", {1039, 1016, 1020, 1038, 1040, 1120, 1137, 1042,
                                                1048, 1011, 1036, 1046, 1134, 1043, 1121, 1041}) +
                                 QStringList{QStringLiteral("QCheckBox:%1").arg(kNoControlId),
                                             QStringLiteral("TrafficLogBox:%1").arg(kNoControlId)};
        const QStringList commandPanel =
            stops("main", {1024, 1025, 1128, 1103, 1026, 1129, 1081, 1115, 1041, 1086, 1116, 1027,
                           1124, 1092, 1028, 1125, 1238, 1159, 1110, 1047, 1033, 1011, 1076, 1007,
                           1112, 1008, 1102, 1038, 1137, 1036, 1107, 1044, 1031, 1009, 1108, 1045,
                           1109, 1046, 1111, 1048, 1113, 1049, 1023, 1029, 1236, 1237});
        // Coils row by row (the disabled ones are passed over), the byte-order radio buttons as
        // one stop, the register writes row by row, then the reads.
        const QStringList modbusPanel =
            stops("panel", {1207, 1208, 1213, 1212, 1215, 1214, 1217, 1216, 1219, 1218, 1225,
                            1224, 1231, 1230, 1229, 1228, 1209, 1153, 1020, 1154, 1021, 1155,
                            1022, 1156, 1023, 1157, 1158, 1159, 1160, 1161, 1162});
        // The check box also disables the three hex boxes, which Tab then passes over.
        QStringList pageInModbusMode = page;
        for (const char* id : {"page:1120", "page:1137", "page:1121"}) {
            pageInModbusMode.removeOne(QLatin1String(id));
        }

        QTest::newRow("text-command mode") << "none" << QStringList{"tab"} + page + commandPanel;
        QTest::newRow("Modbus mode by setMode")
            << "setMode" << QStringList{"tab"} + page + modbusPanel;
        QTest::newRow("Modbus mode by its check box")
            << "check box" << QStringList{"tab"} + pageInModbusMode + modbusPanel;
    }
    void tabFollowsTheScreen() {
        QFETCH(QString, modeSwitch);
        QFETCH(QStringList, expected);
        MainWindow w;
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        if (modeSwitch == QLatin1String("setMode")) {
            w.setMode(CommandMode::Modbus);
        } else if (modeSwitch == QLatin1String("check box")) {
            QTest::mouseClick(controlAs<QCheckBox>((&w.terminalPage()), kIdModbusMode),
                              Qt::LeftButton);
            QVERIFY(w.modbusPanel().isVisible());
        }

        QCOMPARE(walk(w, Qt::Key_Tab), expected);
        // Shift+Tab goes the same way back.
        QStringList back{"tab"};
        for (qsizetype i = expected.size() - 1; i > 0; --i) {
            back << expected[i];
        }
        QCOMPARE(walk(w, Qt::Key_Backtab), back);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
