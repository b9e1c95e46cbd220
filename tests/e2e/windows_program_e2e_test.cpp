// The Windows program as an operator uses it, under Wine on the X server that ./test --windows
// runs: its window has exactly the program's title; a second start brings that window to the front
// and ends; the operator picks the COM port that the Wine prefix maps to psu-sim's pseudo-terminal,
// opens it, sends "*IDN?" from the send box and finds the answer in the receive display, switches
// to Modbus mode, writes a voltage setting and reads it back, and closes the window, which leaves
// the settings file behind. Keys come from xdotool; the supply's log shows the bytes on the line,
// the clipboard what a display shows.
//
// Where the controls are is not learnt from pixels: Wine draws with other fonts than this
// process. The keyboard reaches every control instead: an unshown copy of the main window in this
// process, built by the same code as the program, is given the same keys and tells how many Tab
// (or Shift+Tab) presses lead from the focused control to the next one wanted; the accessibility
// test pins that order down.

#include "e2e_support.h"
#include "x11_display.h"

#include "core/protocol/float_order.h"
#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

X11Display* g_display = nullptr;

constexpr char kIdentification[] = "TAVRIN PSU-SIM V1.0 SN:00000001";
constexpr char kTitle[] = "Tavrin  Assistant   V1.0";
// How long xdotool waits between two keys: Wine takes keys from the X server in its own time.
constexpr char kKeyDelayMs[] = "60";

QString setting(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

class WindowsProgramE2eTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_work; // the program's current directory, where param.ini goes
    QProcess m_sim;
    QProcess m_program;
    std::unique_ptr<MainWindow> m_copy; // the focus chain, given the same keys as the program
    QString m_window;

    TerminalPage& page() const { return m_copy->terminalPage(); }
    ModbusPanel& panel() const { return m_copy->modbusPanel(); }
    QString simLog() const { return m_work.filePath(QStringLiteral("sim.log")); }

    // The program under Wine, with the modem-line shim that a pseudo-terminal behind a COM port
    // needs.
    void startProgram(QProcess& process, const QString& log) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), setting("TAVRIN_WINE_PRELOAD"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_work.path());
        process.setStandardOutputFile(m_work.filePath(log));
        process.setStandardErrorFile(m_work.filePath(log), QIODevice::Append);
        endWithTheTest(process);
        process.start(QStringLiteral("wine"), {setting("TAVRIN_WINDOWS_PROGRAM")});
    }

    // The copy's focus: its window's focus widget, which it keeps while this process has no active
    // window (the X server's focus is the program's).
    QWidget* focus() const { return m_copy->focusWidget(); }
    // The copy's focus is on the control (or inside it, as in an editable list).
    bool focusIsOn(const QWidget* control) const {
        const QWidget* current = focus();
        return current != nullptr && control != nullptr &&
               (current == control || control->isAncestorOf(current));
    }
    // Presses of `key` that take the copy's focus to the control; -1 when it is never reached.
    // The copy's focus is where it was afterwards.
    int pressesTo(const QWidget* control, Qt::Key key) {
        QWidget* start = focus();
        int presses = 0;
        while (!focusIsOn(control) && presses < 200) {
            QTest::keyClick(focus(), key);
            ++presses;
        }
        const bool reached = focusIsOn(control);
        start->setFocus(Qt::OtherFocusReason);
        return reached ? presses : -1;
    }
    // A key for the program and the copy alike.
    void press(Qt::Key key, const char* xkey, int times = 1) {
        QStringList args{"key", "--delay", kKeyDelayMs};
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(focus(), key);
            args << QString::fromLatin1(xkey);
        }
        if (times > 0)
            xdo(args);
    }
    // Moves the focus to a control of the page, the panel or the main window by the shorter way
    // round the focus chain.
    bool moveTo(const QWidget* dialog, int id) {
        const QWidget* control = findControl(dialog, id);
        const int forward = pressesTo(control, Qt::Key_Tab);
        const int back = pressesTo(control, Qt::Key_Backtab);
        if (forward < 0 || back < 0)
            return false;
        if (forward <= back)
            press(Qt::Key_Tab, "Tab", forward);
        else
            press(Qt::Key_Backtab, "shift+Tab", back);
        return focusIsOn(control);
    }
    void type(const QString& text) { xdo({"type", "--delay", kKeyDelayMs, text}); }

    // What the focused edit of the program holds, through the clipboard.
    bool copiedTextHas(const QString& wanted) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Wine may take a key press of a burst later than the next one; the copy is asked for
        // again until the text comes, which repeats nothing the program acts on.
        for (int attempt = 0; attempt < 3; ++attempt) {
            xdo({"key", "--delay", kKeyDelayMs, "ctrl+a", "ctrl+c"});
            if (QTest::qWaitFor([&] { return clipboard->text().contains(wanted); }, 5000))
                return true;
        }
        qWarning("copied: %s", qPrintable(clipboard->text()));
        return false;
    }
    bool simLogHas(const QString& hex) {
        return QTest::qWaitFor([&] { return readAll(simLog()).contains(hex); }, 10000);
    }

    QStringList programWindows() {
        const QByteArray found =
            xdo({"search", "--onlyvisible", "--name", kTitlePattern}).trimmed();
        return found.isEmpty() ? QStringList() : QString::fromLatin1(found).split(u'\n');
    }

private slots:
    void initTestCase() {
        endWithTheTest(m_sim);
        QVERIFY(m_work.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
            QSKIP("xdotool or Wine is not installed");
        QVERIFY2(QFile::exists(setting("TAVRIN_WINDOWS_PROGRAM")),
                 qPrintable(setting("TAVRIN_WINDOWS_PROGRAM")));
        m_copy = std::make_unique<MainWindow>();
        m_copy->setAttribute(Qt::WA_DontShowOnScreen);
        m_copy->show();
        // Activated once, within this process only, so that it gives the focus to its first control
        // as the program's window does when it comes up.
        QApplication::setActiveWindow(m_copy.get());
        QCOMPARE(QApplication::activeWindow(), m_copy.get());
        QVERIFY(focus() != nullptr);
    }

    void cleanupTestCase() {
        stop(m_program);
        stop(m_sim);
    }

    void operatorSession() {
        // The simulated supply behind the second COM port, floats least significant byte first
        // as the program's first byte order has them.
        QFile::remove(setting("TAVRIN_SIM_LINK"));
        m_sim.start(bin("psu-sim"), {"--link", setting("TAVRIN_SIM_LINK"), "--log", simLog(),
                                     "--float-order", QString::number(kOrderDCBA)});
        QVERIFY(m_sim.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.canReadLine(), 10000);
        QVERIFY(QFile::exists(setting("TAVRIN_SIM_LINK")));

        // The program's one window, titled exactly.
        startProgram(m_program, QStringLiteral("program.log"));
        QVERIFY(m_program.waitForStarted(5000));
        const QByteArray found =
            xdo({"search", "--sync", "--onlyvisible", "--name", kTitlePattern}, 60000).trimmed();
        QVERIFY2(!found.isEmpty(), qPrintable(readAll(m_work.filePath("program.log"))));
        QCOMPARE(programWindows().size(), 1);
        m_window = QString::fromLatin1(found);
        QCOMPARE(xdo({"getwindowname", m_window}), QByteArray(kTitle) + '\n');

        // A second start, while another window covers the program's: the program's window comes
        // to the front, and the second copy ends without a window of its own.
        QWidget cover;
        cover.setWindowTitle(QStringLiteral("cover"));
        cover.setGeometry(0, 0, 1280, 1024);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        const unsigned long program = m_window.toULong();
        QTRY_VERIFY(g_display->stackingIndex(cover.winId()) > g_display->stackingIndex(program));
        // The cover takes the keyboard too, so the program's window is no longer the active one.
        const QString coverId = QString::number(cover.winId());
        xdo({"windowfocus", "--sync", coverId});
        QCOMPARE(xdo({"getwindowfocus"}).trimmed(), coverId.toLatin1());
        QProcess second;
        startProgram(second, QStringLiteral("second.log"));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            g_display->stackingIndex(program) > g_display->stackingIndex(cover.winId()), 10000);
        // Whether Wine also takes the X server's keyboard focus from the cover's client for its
        // raised window varies from run to run; the keyboard is given to it below in any case.
        QCOMPARE(programWindows(), QStringList{m_window});
        QCOMPARE(m_program.state(), QProcess::Running);
        cover.hide();
        xdo({"windowfocus", "--sync", m_window});

        // The port: picked from the list by typing its name, then opened. An open port's list
        // and baud rate take no focus.
        QVERIFY(moveTo(&page(), kIdPortList));
        type(setting("TAVRIN_SIM_COM_PORT"));
        QVERIFY(moveTo(&page(), kIdOpenClose));
        xdo({"key", "space"});
        findControl(&page(), kIdPortList)->setEnabled(false);
        findControl(&page(), kIdBaudList)->setEnabled(false);

        // "*IDN?" and a line end from the send box; the answer in the receive display.
        QVERIFY(moveTo(&page(), kIdSendEdit));
        type(QStringLiteral("*IDN?"));
        xdo({"key", "Return"});
        QVERIFY(moveTo(&page(), kIdSend));
        xdo({"key", "space"});
        QVERIFY2(simLogHas(QStringLiteral("RX 2A 49 44 4E 3F 0D 0A")),
                 qPrintable(readAll(simLog())));
        QVERIFY(moveTo(&page(), kIdReceiveDisplay));
        QVERIFY(copiedTextHas(QLatin1String(kIdentification)));

        // Modbus mode for the supply at address 1; 12.34 (41 45 70 A4) written to the voltage
        // setting, then read back: the reply shows in the receive display, in hex in this mode.
        QVERIFY(moveTo(&page(), kIdRs485Id));
        type(QStringLiteral("01"));
        QVERIFY(moveTo(&page(), kIdModbusMode));
        press(Qt::Key_Space, "space");
        QVERIFY(panel().isVisible());
        QVERIFY(moveTo(&panel(), kIdPanelVoltageEdit));
        type(QStringLiteral("12.34"));
        QVERIFY(moveTo(&panel(), 1153)); // Voltage SET
        xdo({"key", "space"});
        QVERIFY2(simLogHas(QStringLiteral("RX 01 10 00 04 00 02 04 A4 70 45 41")),
                 qPrintable(readAll(simLog())));
        QVERIFY(moveTo(&panel(), 1159)); // VSET1?
        xdo({"key", "space"});
        QVERIFY2(simLogHas(QStringLiteral("TX 01 03 04 A4 70 45 41")),
                 qPrintable(readAll(simLog())));
        QVERIFY(moveTo(&page(), kIdReceiveDisplay));
        QVERIFY(copiedTextHas(QStringLiteral("01 03 04 A4 70 45 41")));

        // Closed like any window: the program ends and leaves the settings behind.
        QVERIFY(g_display->requestClose(program));
        QVERIFY(m_program.waitForFinished(30000));
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);
        const QString saved = readAll(m_work.filePath(QStringLiteral("param.ini")));
        const QStringList lines = saved.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines[0], QStringLiteral("[SETVAL]"));
        QCOMPARE(lines[1], QStringLiteral("VSET=12.34"));
        QVERIFY2(lines[2].startsWith("ISET=") && lines[3].startsWith("OVP=") &&
                     lines[4].startsWith("OCP="),
                 qPrintable(saved));
        QCOMPARE(lines.mid(5), (QStringList{"[MODBUS]", "ID=01", "FLOATID=0"}));
    }
};

int main(int argc, char** argv) {
    // Run by ./test --windows, which starts the X server, the Wine prefix and its COM ports.
    for (const char* name : {"TAVRIN_WINDOWS_PROGRAM", "TAVRIN_SIM_LINK", "TAVRIN_SIM_COM_PORT",
                             "TAVRIN_WINE_PRELOAD", "DISPLAY", "WINEPREFIX"}) {
        if (qEnvironmentVariableIsEmpty(name)) {
            std::fprintf(stderr, "%s is not set: run this test through ./test --windows\n", name);
            return 77;
        }
    }
    X11Display display;
    display.attach(qEnvironmentVariable("DISPLAY"));
    g_display = &display;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    WindowsProgramE2eTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "windows_program_e2e_test.moc"
