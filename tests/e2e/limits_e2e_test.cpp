// The operator's limits in the real program on a private X server, against psu-sim: the operator
// opens the port and the Monitor tab's "Supply" line shows what the simulator holds; Alt+L opens
// "Limits...", where the keyboard alone lowers the voltage limit and OK writes it to param.ini;
// then VSET with the edit's 12.00 brings up the refusal and nothing reaches the simulator.

#include "e2e_support.h"
#include "x11_display.h"

#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/monitor_page.h"
#include "ui/supply_state_row.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

X11Display* g_display = nullptr;

constexpr int kWait = 15000;

QImage shownOnScreen(const QString& window, const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(window.toULong(), area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What psu-sim received, from its --log ("seconds RX hex..." a block).
QByteArray receivedBy(const QString& log) {
    QByteArray bytes;
    for (const QString& line : readAll(log).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        if (parts.size() < 3 || parts[1] != QLatin1String("RX"))
            continue;
        for (qsizetype i = 2; i < parts.size(); ++i)
            bytes.append(static_cast<char>(parts[i].toUInt(nullptr, 16)));
    }
    return bytes;
}

} // namespace

class LimitsE2eTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_work;
    QTemporaryDir m_here;
    QTemporaryDir m_runtime;
    QProcess m_sim;
    QProcess m_program;
    std::unique_ptr<MainWindow> m_layout; // where the controls lie, and how text looks
    QString m_window;

    QString work(const QString& name) const { return m_work.filePath(name); }

    void clickAt(const QPoint& at) { clickInWindow(m_window, at); }
    void clickOn(const QWidget* widget) {
        QVERIFY(widget != nullptr);
        clickAt(widget->mapTo(m_layout.get(), widget->rect().center()));
    }

    // The program's Supply line shows this text, as pixels.
    bool supplyLineShows(const QString& text) {
        QLabel* label = nullptr;
        for (QLabel* found : m_layout->monitorPage().findChildren<QLabel*>()) {
            if (found->accessibleName() == QLatin1String("What the supply holds"))
                label = found;
        }
        if (label == nullptr)
            return false;
        label->setText(text);
        m_layout->monitorPage().layout()->activate();
        const QPoint at = label->mapTo(m_layout.get(), QPoint(0, 0));
        const QImage expected = m_layout->grab(QRect(at, label->size()))
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        return !expected.isNull() && shownOnScreen(m_window, QRect(at, label->size())) == expected;
    }

    // The windows with the program's title: the main window, and a message box over it.
    QStringList titledWindows() {
        const QByteArray found =
            xdo({"search", "--onlyvisible", "--name", kTitlePattern}).trimmed();
        return found.isEmpty() ? QStringList() : QString::fromLatin1(found).split('\n');
    }

private slots:
    void initTestCase() {
        QVERIFY(prepareRun(m_sim, m_program, m_work, m_here, m_runtime));
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QDir::setCurrent(m_here.path());
        m_layout = std::make_unique<MainWindow>();
        m_layout->setAttribute(Qt::WA_DontShowOnScreen);
        m_layout->show();
        m_layout->tab()->setCurrentIndex(1);
        QApplication::processEvents();
    }
    void cleanupTestCase() {
        stop(m_program);
        stop(m_sim);
    }

    void stateLineLimitsByKeyboardAndARefusal() {
        QFile ini(work(QStringLiteral("param.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=61.00\r\nOCP=10.000\r\n[MODBUS]\r\n"
                  "ID=01\r\nFLOATID=0\r\n[LIMITS]\r\nVOLTAGE=30.00\r\n");
        ini.close();
        const QString log = work(QStringLiteral("sim.log"));
        const QString port = startSim(m_sim, {"--output-on", "--log", log}, kWait);
        QVERIFY(!port.isEmpty());
        m_window = startProgram(m_program, g_display->name(), m_work.path(), m_runtime.path(),
                                {QStringLiteral("--port"), port});
        QVERIFY(!m_window.isEmpty());

        // "Open SerialPort", then the Monitor tab: the line shows what the simulator holds.
        clickOn(findControl(&m_layout->terminalPage(), 1040));
        const QTabBar* bar = m_layout->tab()->tabBar();
        clickAt(bar->mapTo(m_layout.get(), bar->tabRect(1).center()));
        const QString held = QStringLiteral(
            "Supply: supply holds 12.00 V / 2.000 A, output on, CV; OVP 61.00 V, OCP 10.000 A");
        QVERIFY(QTest::qWaitFor([&] { return supplyLineShows(held); }, kWait));
        // Only queries went out.
        QCOMPARE(receivedBy(log), QByteArray("VSET1?\nISET1?\nOVP1?\nOCP1?\nMOUT1?\n"));

        // Alt+L opens "Limits..."; the voltage field has the focus: a new value and Enter.
        xdo({"windowfocus", "--sync", m_window});
        xdo({"key", "--clearmodifiers", "alt+l"});
        const QByteArray dialog =
            xdo({"search", "--sync", "--onlyvisible", "--name", "^Limits$"}).trimmed();
        QVERIFY(!dialog.isEmpty());
        xdo({"windowfocus", "--sync", QString::fromLatin1(dialog)});
        xdo({"key", "--clearmodifiers", "ctrl+a"});
        xdo({"type", "--delay", "50", "5"});
        xdo({"key", "--clearmodifiers", "Return"});
        QVERIFY(QTest::qWaitFor(
            [&] { return readAll(work(QStringLiteral("param.ini"))).contains("VOLTAGE=5.00\r\n"); },
            kWait));

        // VSET with 12.00 in the edit: the refusal, and nothing on the line.
        xdo({"windowfocus", "--sync", m_window});
        clickAt(m_layout->tab()->tabBar()->mapTo(m_layout.get(), bar->tabRect(0).center()));
        const QByteArray before = receivedBy(log);
        clickOn(findControl(m_layout.get(), 1024));
        QVERIFY(QTest::qWaitFor([&] { return titledWindows().size() == 2; }, kWait));
        QString box;
        for (const QString& window : titledWindows()) {
            if (window != m_window)
                box = window;
        }
        // The box as the program shows it, drawn here with the text expected.
        QMessageBox expected(QMessageBox::Warning, MainWindow::title(),
                             QStringLiteral("12.00 V refused: above the voltage limit of 5.00 V "
                                            "(VOLTAGE in [LIMITS] of .//param.ini)"),
                             QMessageBox::Ok);
        expected.setAttribute(Qt::WA_DontShowOnScreen);
        expected.show();
        QApplication::processEvents();
        const QImage drawn = expected.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(QTest::qWaitFor(
            [&] { return shownOnScreen(box, QRect(QPoint(0, 0), drawn.size())) == drawn; }, kWait));
        xdo({"windowfocus", "--sync", box});
        xdo({"key", "--clearmodifiers", "Return"});
        QVERIFY(QTest::qWaitFor([&] { return titledWindows().size() == 1; }, kWait));
        QCOMPARE(receivedBy(log), before);

        QVERIFY(::closeProgram(*g_display, m_program, m_window));
    }
};

int main(int argc, char** argv) {
    return runOnPrivateDisplay<LimitsE2eTest>(argc, argv, g_display);
}

#include "limits_e2e_test.moc"
