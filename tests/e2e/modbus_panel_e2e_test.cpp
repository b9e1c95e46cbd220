// The real program on a private X server, against psu-sim on a pseudo-terminal. In Modbus mode the
// operator sets the RS485 ID, switches the output coil on, writes a voltage setting in two byte
// orders (the simulator restarted with the matching order), reads it back into the panel's
// display, and finds the setpoint, the ID and the order again after a restart. In text-command
// mode the operator sets voltage and current, switches the output on and reads it back in the
// receive display. The bytes on the line come from the simulator's log; what the panel's display
// shows is compared, as pixels, with a copy of the main window in this process showing the
// expected text on the same display.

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
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

X11Display* g_display = nullptr;

constexpr int kSlave = 7;

} // namespace

class ModbusPanelE2eTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_work; // the program's current directory, where param.ini goes
    QTemporaryDir m_here; // this process's own current directory
    QTemporaryDir m_runtime;
    QProcess m_sim;
    QProcess m_program;
    std::unique_ptr<MainWindow> m_layout; // where the controls lie, and how text looks
    QString m_window;

    QString simLog(int run) const { return m_work.filePath(QStringLiteral("sim%1.log").arg(run)); }

    // The centre of a control of the page, the panel or the main window, in window coordinates.
    QPoint centreOf(const QWidget* dialog, int id) const {
        const QWidget* control = findControl(dialog, id);
        return control ? control->mapTo(m_layout.get(), control->rect().center()) : QPoint();
    }
    void clickAt(const QPoint& at) { clickInWindow(m_window, at); }
    void clickPage(int id) { clickAt(centreOf((&m_layout->terminalPage()), id)); }
    void clickPanel(int id) { clickAt(centreOf((&m_layout->modbusPanel()), id)); }
    // Replaces an edit's text by typing, as the operator does (the numeric edits take no Ctrl+A).
    void typeInto(const QWidget* dialog, int id, const QString& text) {
        clickAt(centreOf(dialog, id));
        xdo({"key", "--clearmodifiers", "End", "shift+Home", "BackSpace"});
        xdo({"type", "--delay", "20", text});
    }
    // An edit's text, copied to the clipboard with Ctrl+Insert.
    QString editText(const QWidget* dialog, int id) {
        clickAt(centreOf(dialog, id));
        QSignalSpy copied(QGuiApplication::clipboard(), &QClipboard::dataChanged);
        xdo({"key", "--clearmodifiers", "End", "shift+Home", "ctrl+Insert"});
        if (!copied.wait(5000))
            return QStringLiteral("<nothing copied>");
        return QGuiApplication::clipboard()->text();
    }

    // The panel's display of the program shows this text (lines separated by "\n").
    bool displayShows(const QString& text) {
        auto* display = controlAs<QLabel>((&m_layout->modbusPanel()), 1235);
        display->setText(text);
        const QPoint at = display->mapTo(m_layout.get(), QPoint(0, 0));
        const QImage expected = m_layout->grab(QRect(at, display->size()))
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(m_window.toULong(), at.x(), at.y(), display->width(),
                                              display->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        return !expected.isNull() && shown == expected;
    }
    static QString description(float value, int order) {
        return QString::fromStdU16String(formatOrderText(value, order))
            .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    // The simulated supply with the given byte order; returns its port.
    QString startSim(int run, int order) {
        return ::startSim(m_sim, {"--slave", QString::number(kSlave), "--float-order",
                                  QString::number(order), "--log", simLog(run)});
    }
    bool startProgram(const QStringList& arguments = {}) {
        m_window = ::startProgram(m_program, g_display->name(), m_work.path(), m_runtime.path(),
                                  arguments);
        return !m_window.isEmpty();
    }
    void openPort(const QString& port) {
        const QWidget* portBox = findControl((&m_layout->terminalPage()), 1039);
        clickAt(
            portBox->mapTo(m_layout.get(), QPoint(portBox->width() / 4, portBox->height() / 2)));
        xdo({"key", "--clearmodifiers", "ctrl+a"});
        xdo({"type", "--delay", "20", port});
        clickPage(1040);
    }
    bool simLogHas(int run, const QString& hex) {
        return QTest::qWaitFor([&] { return readAll(simLog(run)).contains(hex); }, 10000);
    }
    bool closeProgram() { return ::closeProgram(*g_display, m_program, m_window); }

private slots:
    void initTestCase() {
        QVERIFY(prepareRun(m_sim, m_program, m_work, m_here, m_runtime));
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        m_layout = std::make_unique<MainWindow>();
        m_layout->setAttribute(Qt::WA_DontShowOnScreen);
        m_layout->show();
        m_layout->setMode(CommandMode::Modbus);
        QApplication::processEvents();
    }
    void cleanupTestCase() {
        stop(m_program);
        stop(m_sim);
    }

    void modbusSessionThenRestart() {
        // First run against a supply that takes floats least significant byte first.
        const QString port1 = startSim(1, kOrderDCBA);
        QVERIFY(!port1.isEmpty());
        QVERIFY(startProgram());
        openPort(port1);
        typeInto((&m_layout->terminalPage()), 1020, QStringLiteral("07"));
        clickPage(1016); // Modbus mode: the panel replaces the text command panel
        QTRY_VERIFY_WITH_TIMEOUT(displayShows(description(12.2f, 0)), 10000);
        QVERIFY(!displayShows(description(12.2f, 1))); // one digit apart is told apart

        // Output on: list "On", then the ON/OFF button.
        clickPanel(1208);
        xdo({"key", "--delay", "100", "Down", "Return"});
        clickPanel(1207);
        QVERIFY2(simLogHas(1, QStringLiteral("RX 07 05 00 01 FF 00")), "output coil not switched");

        // 12.34 (41 45 70 A4) written in order 0; leaving the edit fills the main window's.
        typeInto((&m_layout->modbusPanel()), 1020, QStringLiteral("12.34"));
        clickPanel(1153);
        QVERIFY2(simLogHas(1, QStringLiteral("RX 07 10 00 04 00 02 04 A4 70 45 41")),
                 qPrintable(readAll(simLog(1))));
        clickPanel(1159);
        QTRY_VERIFY_WITH_TIMEOUT(
            displayShows(description(12.2f, 0) + QStringLiteral("\nVSET1? 12.34")), 10000);
        // The output is on: it shows the voltage just set.
        clickPanel(1157);
        QTRY_VERIFY_WITH_TIMEOUT(
            displayShows(description(12.2f, 0) + QStringLiteral("\nVOUT1? 12.34")), 10000);

        // The port closed and the supply changed for one with the other register layout.
        clickPage(1040);
        stop(m_sim);
        const QString port2 = startSim(2, kOrderBADC);
        QVERIFY(!port2.isEmpty());
        openPort(port2);
        clickPanel(1234);
        QTRY_VERIFY_WITH_TIMEOUT(displayShows(description(12.34f, 3)), 10000);
        typeInto((&m_layout->modbusPanel()), 1020, QStringLiteral("7.5"));
        clickPanel(1153); // 7.5 is 40 F0 00 00
        QVERIFY2(simLogHas(2, QStringLiteral("RX 07 10 00 04 00 02 04 F0 40 00 00")),
                 qPrintable(readAll(simLog(2))));
        clickPanel(1159);
        QTRY_VERIFY_WITH_TIMEOUT(
            displayShows(description(12.34f, 3) + QStringLiteral("\nVSET1? 07.50")), 10000);

        QVERIFY(closeProgram());
        const QString saved = readAll(m_work.filePath(QStringLiteral("param.ini")));
        QCOMPARE(saved, QStringLiteral("[SETVAL]\r\nVSET=7.5\r\nISET=2.10\r\nOVP=31.00\r\n"
                                       "OCP=5.100\r\n[MODBUS]\r\nID=07\r\nFLOATID=3\r\n"));

        // The next start finds the setpoint, the ID and the order again.
        // Started with the port on the command line: only "Open SerialPort" is left to press.
        QVERIFY(startProgram({QStringLiteral("--port"), port2}));
        QCOMPARE(editText(m_layout.get(), 1025), QStringLiteral("7.5"));
        QCOMPARE(editText((&m_layout->terminalPage()), 1020), QStringLiteral("07"));
        clickPage(1040);
        clickPage(1016);
        QTRY_VERIFY_WITH_TIMEOUT(displayShows(description(7.5f, 3)), 10000);
        // Slave 7 in order 3 answers: the read is shown.
        clickPanel(1159);
        QTRY_VERIFY_WITH_TIMEOUT(
            displayShows(description(7.5f, 3) + QStringLiteral("\nVSET1? 07.50")), 10000);
        QVERIFY(closeProgram());
    }

    // Text-command mode on a first start: set 5.00 V and 1.000 A, switch the output on and read
    // the output back; with the simulator's 10 ohm load the supply regulates 5.00 V at 0.500 A.
    void textSessionReadsBack() {
        stop(m_sim);
        QFile::remove(m_work.filePath(QStringLiteral("param.ini")));
        m_layout->setMode(CommandMode::Text);
        QApplication::processEvents();
        const QString port = startSim(3, kOrderDCBA);
        QVERIFY(!port.isEmpty());
        QVERIFY(startProgram());
        openPort(port);

        const auto sent = [&](const char* command) {
            QString hex = QStringLiteral("RX");
            for (const char c : QByteArray(command))
                hex += QStringLiteral(" %1").arg(static_cast<uchar>(c), 2, 16, QChar(u'0'));
            return simLogHas(3, hex.toUpper());
        };
        typeInto(m_layout.get(), 1025, QStringLiteral("5.00"));
        clickAt(centreOf(m_layout.get(), 1024)); // VSET
        QVERIFY2(sent("VSET1:5.00\n"), qPrintable(readAll(simLog(3))));
        typeInto(m_layout.get(), 1026, QStringLiteral("1.000"));
        clickAt(centreOf(m_layout.get(), 1103)); // ISET
        QVERIFY2(sent("ISET1:1.000\n"), qPrintable(readAll(simLog(3))));
        clickAt(centreOf(m_layout.get(), 1236)); // OUT ON
        QVERIFY2(sent("OUT1\n"), qPrintable(readAll(simLog(3))));

        clickAt(centreOf(m_layout.get(), 1115)); // VOUT?
        QVERIFY(sent("VOUT1?\n"));
        QTRY_COMPARE_WITH_TIMEOUT(editText((&m_layout->terminalPage()), 1042),
                                  QStringLiteral("05.00"), 10000);
        clickAt(centreOf(m_layout.get(), 1086)); // IOUT?
        QVERIFY(sent("IOUT1?\n"));
        QTRY_COMPARE_WITH_TIMEOUT(editText((&m_layout->terminalPage()), 1042),
                                  QStringLiteral("05.000.500"), 10000);

        QVERIFY(closeProgram());
        const QString saved = readAll(m_work.filePath(QStringLiteral("param.ini")));
        QVERIFY2(saved.contains(QStringLiteral("VSET=5.00\r\nISET=1.000\r\n")), qPrintable(saved));
        m_layout->setMode(CommandMode::Modbus);
    }
};

int main(int argc, char** argv) {
    return runOnPrivateDisplay<ModbusPanelE2eTest>(argc, argv, g_display);
}

#include "modbus_panel_e2e_test.moc"
