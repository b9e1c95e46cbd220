// The Sequence tab of the real program on a private X server, against psu-sim: the operator opens
// the port, goes to the tab, adds a step with the keyboard (Alt+A, the cells typed with Tab
// between them), runs it with Alt+R and lets it end. The simulator's log must show the step's
// setpoints, the output switched on for it and switched off last ("At the end": off, the default).
// Then the list is run a hundred times and stopped with the Stop button: the output goes off
// again.
//
// Set TAVRIN_E2E_SCREENSHOTS to a folder to keep a picture of the running tab there.

#include "e2e_support.h"
#include "x11_display.h"

#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/sequence_page.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

X11Display* g_display = nullptr;

constexpr int kWait = 20000;

// The text commands psu-sim received, in order, without the queries (the Monitor's polls go on
// around them).
QStringList receivedLines(const QString& log) {
    QByteArray bytes;
    for (const QString& line : readAll(log).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ');
        if (parts.value(1) != QLatin1String("RX"))
            continue;
        for (const QString& hex : parts.mid(2))
            bytes.append(static_cast<char>(hex.toInt(nullptr, 16)));
    }
    QStringList commands;
    for (const QString& line : QString::fromLatin1(bytes).split('\n', Qt::SkipEmptyParts))
        if (!line.endsWith(QLatin1Char('?')))
            commands << line;
    return commands;
}

} // namespace

class SequenceE2eTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_work;
    QTemporaryDir m_here;
    QTemporaryDir m_runtime;
    QProcess m_sim;
    QProcess m_program;
    std::unique_ptr<MainWindow> m_layout; // where the controls lie
    QString m_window;

    SequencePage& page() const { return m_layout->sequencePage(); }
    void clickAt(const QPoint& at) { clickInWindow(m_window, at); }
    void clickOn(const QWidget* widget) {
        QVERIFY(widget != nullptr);
        clickAt(widget->mapTo(m_layout.get(), widget->rect().center()));
    }
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : page().findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    void key(const char* keys) { xdo({"key", "--window", m_window, QString::fromLatin1(keys)}); }
    // Waits until the simulator has received this command.
    bool waitForLine(const QString& log, const QString& line) {
        return QTest::qWaitFor([&] { return receivedLines(log).contains(line); }, kWait);
    }

private slots:
    void initTestCase() {
        QVERIFY(prepareRun(m_sim, m_program, m_work, m_here, m_runtime));
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        m_layout = std::make_unique<MainWindow>();
        m_layout->setAttribute(Qt::WA_DontShowOnScreen);
        m_layout->show();
        m_layout->tab()->setCurrentWidget(&page());
        QApplication::processEvents();
    }
    void cleanupTestCase() {
        stop(m_program);
        stop(m_sim);
    }

    void aStepTypedAndRunFromTheKeyboardThenAStop() {
        const QString log = m_work.filePath(QStringLiteral("sim.log"));
        const QString port = ::startSim(m_sim, {"--log", log}, kWait);
        QVERIFY(!port.isEmpty());
        m_window = ::startProgram(m_program, g_display->name(), m_work.path(), m_runtime.path(),
                                  {QStringLiteral("--port"), port});
        QVERIFY(!m_window.isEmpty());
        clickOn(findControl(&m_layout->terminalPage(), 1040)); // Open SerialPort
        const QTabBar* bar = m_layout->tab()->tabBar();
        clickAt(
            bar->mapTo(m_layout.get(), bar->tabRect(m_layout->tab()->indexOf(&page())).center()));

        // One step: 4.50 V, 0.250 A, output on, held for 1 s.
        clickOn(page().table()->viewport());
        key("alt+a");
        page().setRows({SequenceRow{}});
        QApplication::processEvents();
        QTableWidget* table = page().table();
        const QRect cell = table->visualItemRect(table->item(0, 0));
        clickAt(table->viewport()->mapTo(m_layout.get(), cell.center()));
        xdo({"type", "--window", m_window, "--delay", "30", "4.50\t0.250\ton\t\t1\t"});
        key("alt+r");
        QVERIFY(waitForLine(log, QStringLiteral("VSET1:4.50")));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList lines = receivedLines(log);
                         return !lines.isEmpty() && lines.last() == QLatin1String("OUT0");
                     },
                     kWait),
                 qPrintable(receivedLines(log).join(' ')));
        const QStringList lines = receivedLines(log);
        const qsizetype volts = lines.indexOf(QStringLiteral("VSET1:4.50"));
        const qsizetype amps = lines.indexOf(QStringLiteral("ISET1:0.250"));
        const qsizetype on = lines.indexOf(QStringLiteral("OUT1"));
        QVERIFY2(amps >= 0 && on >= 0 && volts >= 0 && lines.count(QStringLiteral("OUT0")) == 1,
                 qPrintable(lines.join(' ')));

        // The list run a hundred times ("Run the list N times", Alt+N), stopped with the button
        // in its second step: the output goes off again.
        key("alt+n");
        xdo({"type", "--window", m_window, "--delay", "30", "100"});
        key("alt+r");
        QVERIFY(QTest::qWaitFor([&] { return receivedLines(log).count("OUT1") >= 2; }, kWait));
        const QString folder = qEnvironmentVariable("TAVRIN_E2E_SCREENSHOTS");
        if (!folder.isEmpty())
            QGuiApplication::primaryScreen()
                ->grabWindow(m_window.toULong())
                .save(QDir(folder).filePath(QStringLiteral("sequence-running.png")));
        clickOn(button(QStringLiteral("S&top")));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList now = receivedLines(log);
                         return now.count(QStringLiteral("OUT0")) >= 2 &&
                                now.last() == QLatin1String("OUT0");
                     },
                     kWait),
                 qPrintable(receivedLines(log).join(' ')));

        QVERIFY(::closeProgram(*g_display, m_program, m_window));
        stop(m_sim);
    }
};

int main(int argc, char** argv) {
    return runOnPrivateDisplay<SequenceE2eTest>(argc, argv, g_display);
}

#include "sequence_e2e_test.moc"
