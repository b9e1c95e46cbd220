// The Monitor tab of the real program on a private X server, against psu-sim with a stepped load,
// in both command sets: the operator opens the port, goes to the Monitor tab, presses "Record...",
// takes the proposed file name in the folder of the settings file, and polling starts; while it
// runs the operator sends VSET from the command panel; then Stop and "Stop recording". The CSV
// rows must be what psu-sim served, poll by poll (its --log), the operator's commands must have
// reached the line whole and outside every exchange, and the readouts must show the last row.
// Then Start again and the simulator is killed, as if the supply were unplugged: polling pauses
// with a message, the program runs on and closes normally.
//
// Set TAVRIN_E2E_SCREENSHOTS to a folder to keep a picture of the Monitor tab there.

#include "e2e_support.h"
#include "x11_display.h"

#include "core/protocol/float_order.h"
#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

X11Display* g_display = nullptr;

constexpr int kWait = 15000;

// One reading as the CSV holds it: volts, amperes, watts, mode.
using Row = QStringList;

QList<Row> csvRows(const QString& path) {
    QList<Row> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QStringList cells = QString::fromLatin1(lines[i]).split(',');
        // V, A, W and the mode, of the six reading columns and the totals and marker after them.
        if (cells.size() == 9)
            rows.append(cells.mid(2, 4));
    }
    return rows;
}

// A line of psu-sim's log: which way and the bytes.
struct Block {
    bool received; // by the simulator: sent by the program
    QByteArray bytes;
};

QList<Block> simBlocks(const QString& log) {
    QList<Block> blocks;
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        if (parts.size() < 3)
            continue;
        QByteArray bytes;
        for (qsizetype i = 2; i < parts.size(); ++i)
            bytes.append(static_cast<char>(parts[i].toUInt(nullptr, 16)));
        blocks.append({parts[1] == QLatin1String("RX"), bytes});
    }
    return blocks;
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// The readings psu-sim served, one per poll whose answers all came, as the CSV would show them.
// The program's requests are taken in order; the answer to each is the simulator's next block.
QList<Row> servedReadings(const QList<Block>& blocks, bool modbus, int order) {
    QList<Row> readings;
    Row current;
    double volts = 0.0;
    for (qsizetype i = 0; i + 1 < blocks.size(); ++i) {
        if (!blocks[i].received || blocks[i + 1].received)
            continue;
        const QByteArray request = blocks[i].bytes;
        const QByteArray answer = blocks[i + 1].bytes;
        if (!modbus) {
            if (request.endsWith("VOUT1?\n")) {
                volts = answer.toDouble();
                current = {fixed(volts, 2)};
            } else if (request.endsWith("IOUT1?\n") && current.size() == 1) {
                current << fixed(answer.toDouble(), 3);
            } else if (request.endsWith("POWER?\n") && current.size() == 2) {
                current << fixed(answer.toDouble(), 2);
            } else if (request.endsWith("MOUT1?\n") && current.size() == 3) {
                readings << (current << QString::fromLatin1(answer));
                current.clear();
            }
            continue;
        }
        const auto function = static_cast<quint8>(request.at(1));
        const auto address = static_cast<quint8>(request.at(3));
        if (function == 0x03 && answer.size() == 9) {
            FloatBytes bytes{};
            for (int k = 0; k < 4; ++k)
                bytes[k] = static_cast<std::uint8_t>(answer.at(3 + k));
            const double value = bytesToFloat(bytes, order);
            if (address == 0x00) {
                volts = value;
                current = {fixed(value, 2)};
            } else if (address == 0x02 && current.size() == 1) {
                current << fixed(value, 3) << fixed(volts * value, 2);
            }
        } else if (function == 0x01 && answer.size() == 6 && current.size() == 3) {
            const bool on = (answer.at(3) & 0x01) != 0;
            if (address == 0x01 && !on) {
                readings << (current << QStringLiteral("OFF"));
                current.clear();
            } else if (address == 0x00) {
                readings << (current << (on ? QStringLiteral("CC") : QStringLiteral("CV")));
                current.clear();
            }
        }
    }
    return readings;
}

} // namespace

class MonitorE2eTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_work; // the program's current directory, where param.ini goes
    QTemporaryDir m_here;
    QTemporaryDir m_runtime;
    QProcess m_sim;
    QProcess m_program;
    std::unique_ptr<MainWindow> m_layout; // where the controls lie, and how text looks
    QString m_window;

    QString work(const QString& name) const { return m_work.filePath(name); }
    MonitorPage& monitor() const { return m_layout->monitorPage(); }
    template <typename T> T* named(const char* accessibleName) const {
        for (T* widget : monitor().findChildren<T*>()) {
            if (widget->accessibleName() == QLatin1String(accessibleName))
                return widget;
        }
        return nullptr;
    }

    void clickAt(const QPoint& at) { clickInWindow(m_window, at); }
    void clickControl(const QWidget* dialog, int id) { clickOn(findControl(dialog, id)); }
    void clickOn(const QWidget* widget) {
        QVERIFY(widget != nullptr);
        clickAt(widget->mapTo(m_layout.get(), widget->rect().center()));
    }
    void clickMonitorTab() {
        const QTabBar* bar = m_layout->tab()->tabBar();
        clickAt(bar->mapTo(m_layout.get(), bar->tabRect(1).center()));
    }

    // The label of the program shows this text, as pixels.
    bool labelShows(QLabel* label, const QString& text) {
        label->setText(text);
        // A longer text may take another line.
        monitor().layout()->activate();
        const QPoint at = label->mapTo(m_layout.get(), QPoint(0, 0));
        const QImage expected = m_layout->grab(QRect(at, label->size()))
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage shown =
            QGuiApplication::primaryScreen()
                ->grabWindow(m_window.toULong(), at.x(), at.y(), label->width(), label->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        return !expected.isNull() && shown == expected;
    }

    QString startSim(const QString& log, const QStringList& extra) {
        return ::startSim(
            m_sim,
            QStringList{"--output-on", "--load-profile", "steps:10,4@1", "--log", log} + extra,
            kWait);
    }
    bool startProgram(const QStringList& arguments) {
        m_window = ::startProgram(m_program, g_display->name(), m_work.path(), m_runtime.path(),
                                  arguments);
        return !m_window.isEmpty();
    }
    bool closeProgram() { return ::closeProgram(*g_display, m_program, m_window); }
    void screenshot(const QString& name) {
        const QString folder = qEnvironmentVariable("TAVRIN_E2E_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QGuiApplication::primaryScreen()
            ->grabWindow(m_window.toULong())
            .save(QDir(folder).filePath(name));
    }

private slots:
    void initTestCase() {
        QVERIFY(prepareRun(m_sim, m_program, m_work, m_here, m_runtime));
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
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

    void recordWhileOperatingThenUnplug_data() {
        QTest::addColumn<bool>("modbus");
        QTest::newRow("text") << false;
        QTest::newRow("modbus, slave 7, order 1") << true;
    }
    void recordWhileOperatingThenUnplug() {
        QFETCH(bool, modbus);
        const int order = modbus ? kOrderABCD : kOrderDCBA;
        const QString tag = modbus ? QStringLiteral("modbus") : QStringLiteral("text");
        const QString runs = work(tag + "-runs");
        QVERIFY(QDir().mkpath(runs));
        QFile ini(work(QStringLiteral("param.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(
            "[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\nID=" +
            QByteArray(modbus ? "07" : "01") + "\r\nFLOATID=" + QByteArray::number(order) +
            "\r\n[MONITOR]\r\nINTERVAL=100\r\nFOLDER=" + QFile::encodeName(runs) + "\r\n");
        ini.close();
        const QString log = work(tag + "-sim.log");
        const QString port = startSim(
            log, modbus ? QStringList{"--slave", "7", "--float-order", "1"} : QStringList());
        QVERIFY(!port.isEmpty());
        QVERIFY(startProgram({QStringLiteral("--port"), port}));

        // Open, Modbus mode if asked, then the Monitor tab.
        m_layout->setMode(modbus ? CommandMode::Modbus : CommandMode::Text);
        QApplication::processEvents();
        clickControl(&m_layout->terminalPage(), 1040);
        if (modbus) {
            const QWidget* box = findControl((&m_layout->terminalPage()), 1016);
            clickAt(box->mapTo(m_layout.get(), QPoint(6, box->height() / 2)));
        }
        clickMonitorTab();

        // "Record...": the dialog proposes a file named by the time in the settings' folder;
        // Enter takes it, and polling starts with the recording.
        clickOn(named<QPushButton>("Record readings to a CSV file"));
        const QByteArray dialog =
            xdo({"search", "--sync", "--onlyvisible", "--name", "^Record readings$"}).trimmed();
        QVERIFY(!dialog.isEmpty());
        xdo({"windowfocus", "--sync", QString::fromLatin1(dialog)});
        xdo({"key", "--clearmodifiers", "Return"});
        QString csv;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList found =
                    QDir(runs).entryList({QStringLiteral("tavrin-*.csv")}, QDir::Files);
                csv = found.isEmpty() ? QString() : QDir(runs).filePath(found.first());
                return csv.size() > 0 && csvRows(csv).size() >= 15;
            },
            kWait));
        QVERIFY(QFileInfo(csv).fileName().contains(
            QRegularExpression(QStringLiteral("^tavrin-20\\d{6}-\\d{6}\\.csv$"))));
        screenshot(tag + "-monitor.png");

        // The operator's VSET, five times, while polls run: the text panel's button, or the
        // Modbus panel's write of the voltage setting.
        // One a reading apart, so that they meet the polls at different points.
        xdo({"windowfocus", "--sync", m_window});
        for (int i = 0; i < 5; ++i) {
            if (modbus)
                clickControl(&m_layout->modbusPanel(), 1153);
            else
                clickControl(m_layout.get(), 1024);
            const qsizetype now = csvRows(csv).size();
            QVERIFY(QTest::qWaitFor([&] { return csvRows(csv).size() > now; }, kWait));
        }
        const qsizetype before = csvRows(csv).size();
        QVERIFY(QTest::qWaitFor([&] { return csvRows(csv).size() >= before + 10; }, kWait));

        // Stop, then "Stop recording".
        clickOn(named<QPushButton>("Start or stop polling"));
        clickOn(named<QPushButton>("Record readings to a CSV file"));
        // A poll under way when Stop came ends with the answer to its current request.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<Block> all = simBlocks(readAll(log));
                return !all.isEmpty() && !all.last().received;
            },
            kWait));

        const QList<Row> rows = csvRows(csv);
        const QList<Block> blocks = simBlocks(readAll(log));
        const QList<Row> served = servedReadings(blocks, modbus, order);
        QVERIFY(rows.size() >= 25);
        // Every poll answered became a row, in order; the one Stop cut short at most did not.
        QVERIFY2(
            served.size() - rows.size() >= 0 && served.size() - rows.size() <= 1,
            qPrintable(QStringLiteral("%1 served, %2 rows").arg(served.size()).arg(rows.size())));
        for (qsizetype i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].join(','), served[i].join(','));
        // The load stepped: both states were read.
        QVERIFY(rows.contains(Row{"12.00", "1.200", "14.40", "CV"}));
        QVERIFY(rows.contains(Row{"8.00", "2.000", "16.00", "CC"}));

        // The operator's five commands reached the line whole, none inside an exchange: the
        // simulator got nothing while it owed an answer.
        const QByteArray vset =
            modbus ? QByteArray::fromHex("0710000400020441400000") : QByteArray("VSET1:12.00\n");
        int commands = 0;
        bool owing = false;
        for (const Block& block : blocks) {
            if (!block.received) {
                owing = false;
                continue;
            }
            QVERIFY2(!owing, block.bytes.toHex(' ').constData());
            commands += block.bytes.count(vset);
            // A text set command is owed no answer; everything else is.
            owing = modbus || block.bytes.endsWith("?\n");
        }
        QCOMPARE(commands, 5);

        // The readouts show the last row; no poll was missed.
        QVERIFY(labelShows(named<QLabel>("Output voltage"), rows.last()[0]));
        QVERIFY(labelShows(named<QLabel>("Output current"), rows.last()[1]));
        QVERIFY(labelShows(named<QLabel>("Output power"), rows.last()[2]));
        QVERIFY(labelShows(named<QLabel>("Output mode"), rows.last()[3]));
        QVERIFY(labelShows(named<QLabel>("Missed polls"), QStringLiteral("0 missed")));

        // Start again, then the supply goes (its terminal hangs up, as a pulled adapter's does):
        // the port closes as "Close SerialPort" closes it, and polling stops with it.
        clickOn(named<QPushButton>("Start or stop polling"));
        const qint64 logged = QFileInfo(log).size();
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(log).size() > logged + 200; }, kWait));
        stop(m_sim);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return labelShows(named<QLabel>("Monitor status"),
                                  QStringLiteral("Polling stopped: the port closed."));
            },
            kWait));
        screenshot(tag + "-unplugged.png");
        QCOMPARE(m_program.state(), QProcess::Running);
        QVERIFY(closeProgram());
        const QString saved = readAll(work(QStringLiteral("param.ini")));
        QVERIFY2(
            saved.contains(QStringLiteral("[MONITOR]\r\nINTERVAL=100\r\nFOLDER=%1\r\n").arg(runs)),
            qPrintable(saved));
        m_layout->setMode(CommandMode::Text);
    }

    // "Detach" in the real program: the Monitor's own window takes the place the settings keep,
    // a plot fills it, the wheel zooms it and the cursor reads out at the mouse. The battery on
    // charge moves from CC to CV meanwhile.
    void detachedWindowAtFullSize() {
        QFile ini(work(QStringLiteral("param.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[SETVAL]\r\nVSET=12.00\r\nISET=2.000\r\nOVP=31.00\r\nOCP=5.100\r\n[MODBUS]\r\n"
                  "ID=01\r\nFLOATID=0\r\n[MONITOR]\r\nINTERVAL=100\r\nWINDOW=0,0,1600,1000\r\n");
        ini.close();
        const QString log = work(QStringLiteral("detach-sim.log"));
        const QString port = ::startSim(
            m_sim, {"--output-on", "--load-profile", "battery:0.02,0.5,10,13", "--log", log},
            kWait);
        QVERIFY(!port.isEmpty());
        QVERIFY(startProgram({QStringLiteral("--port"), port}));
        m_layout->setMode(CommandMode::Text);
        QApplication::processEvents();
        clickControl(&m_layout->terminalPage(), 1040);
        clickMonitorTab();
        clickOn(named<QPushButton>("Start or stop polling"));
        // Twenty seconds of polls: the battery leaves CC after about twelve.
        const auto polls = [&] { return readAll(log).count(QStringLiteral("RX 56 4F 55 54")); };
        QVERIFY(QTest::qWaitFor([&] { return polls() >= 200; }, 60000));

        clickOn(named<QPushButton>("Monitor in a window of its own"));
        const QString window = QString::fromLatin1(
            xdo({"search", "--sync", "--onlyvisible", "--name", "^Monitor - Tavrin Assistant$"})
                .trimmed());
        QVERIFY(!window.isEmpty() && !window.contains(QLatin1Char('\n')));
        const QByteArray geometry = xdo({"getwindowgeometry", window});
        QVERIFY2(geometry.contains("Geometry: 1600x1000"), geometry.constData());

        // Well inside the plot, which takes the lower part of the window: the wheel zooms two
        // notches around the end of CC, then the cursor stands a little later.
        xdo({"mousemove", "--window", window, "420", "640", "click", "4", "click", "4"});
        // A double-click pins the reference cursor; the readout gives what lies between the two.
        xdo({"mousemove", "--window", window, "360", "700", "click", "--repeat", "2", "--delay",
             "60", "1"});
        xdo({"mousemove", "--window", window, "560", "700"});
        const auto grab = [&] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(window.toULong())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        // The cursor's line: black down most of the plot at the mouse's column.
        const auto cursorDrawn = [&] {
            const QImage image = grab();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                dark += image.pixelColor(560, y) == QColor(Qt::black) ? 1 : 0;
            return dark > 300;
        };
        const bool drawn = QTest::qWaitFor(cursorDrawn, kWait);
        const QImage shown = grab();
        const QString folder = qEnvironmentVariable("TAVRIN_E2E_SCREENSHOTS");
        if (!folder.isEmpty())
            shown.save(QDir(folder).filePath(QStringLiteral("monitor-detached.png")));
        QVERIFY(drawn);
        QCOMPARE(shown.size(), QSize(1600, 1000));

        QVERIFY(closeProgram());
        const QString saved = readAll(work(QStringLiteral("param.ini")));
        QVERIFY2(
            saved.contains(QRegularExpression(QStringLiteral("WINDOW=\\d+,\\d+,1600,1000\r\n"))),
            qPrintable(saved));
        stop(m_sim);
    }
};

int main(int argc, char** argv) {
    // Room for the Monitor's own window at 1600 x 1000 beside the main window.
    return runOnPrivateDisplay<MonitorE2eTest>(argc, argv, g_display, "1920x1200x24");
}

#include "monitor_e2e_test.moc"
