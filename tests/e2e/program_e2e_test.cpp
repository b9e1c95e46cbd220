// The real program as an operator uses it, on a private X server: find its window by its exact
// title, type the simulated supply's port into the port box, open it, send "*IDN?" from the send
// box, see the answer in the receive display and the RX counter, close the window and find the
// settings file written. The supply is psu-sim on a pseudo-terminal; keys and clicks come from
// xdotool. Where controls lie is learnt from an unshown copy of the main window in this process,
// which has the same fonts and style as the program on the same display.

#include "e2e_support.h"
#include "x11_display.h"

#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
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

// The supply's answers to the state read that follows the open.
constexpr std::size_t kStateReplyBytes = 24;

X11Display* g_display = nullptr;

constexpr char kIdentification[] = "TAVRIN PSU-SIM V1.0 SN:00000001";

} // namespace

class ProgramE2eTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_work; // the program's current directory, where param.ini goes
    QTemporaryDir m_here; // this process's own current directory
    QTemporaryDir m_runtime;
    QProcess m_sim;
    QProcess m_program;
    std::unique_ptr<MainWindow> m_layout; // where the controls lie
    QString m_window;

    // The centre of a control of the terminal page, in the window's coordinates.
    QPoint centreOf(int id) const {
        const QWidget* control = findControl((&m_layout->terminalPage()), id);
        return control ? control->mapTo(m_layout.get(), control->rect().center()) : QPoint();
    }

    void clickAt(const QPoint& at) { clickInWindow(m_window, at); }

    QString receiveDisplayText() {
        clickAt(centreOf(1042));
        // The copy makes the program the clipboard's owner; this process hears of it before it
        // asks for the text.
        QSignalSpy copied(QGuiApplication::clipboard(), &QClipboard::dataChanged);
        xdo({"key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
        if (!copied.wait(5000)) {
            return {};
        }
        return QGuiApplication::clipboard()->text();
    }

    // The program's RX counter, as pixels, matches this process's copy showing that text.
    bool rxCounterShows(const QString& text) {
        auto* part = m_layout->terminalPage().findChild<QLabel*>(QStringLiteral("statusPart1"));
        if (part == nullptr) {
            return false;
        }
        part->setText(text);
        // Drawn as part of the whole window, so that the backgrounds behind it are the same.
        const QPoint at = part->mapTo(m_layout.get(), QPoint(0, 0));
        const QImage expected =
            m_layout->grab(QRect(at, part->size())).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown =
            QGuiApplication::primaryScreen()
                ->grabWindow(m_window.toULong(), at.x(), at.y(), part->width(), part->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        return shown == expected;
    }

private slots:
    void initTestCase() {
        QVERIFY(prepareRun(m_sim, m_program, m_work, m_here, m_runtime));
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("xdotool is not installed");
        }
        m_layout = std::make_unique<MainWindow>();
        m_layout->setAttribute(Qt::WA_DontShowOnScreen);
        m_layout->show();
        QApplication::processEvents();
    }

    void cleanupTestCase() {
        stop(m_program);
        stop(m_sim);
    }

    void operatorSession() {
        // The simulated supply.
        const QString port = startSim(m_sim, {"--log", m_work.filePath(QStringLiteral("sim.log"))});
        QVERIFY(!port.isEmpty());

        // The program, found by its exact title.
        m_window = startProgram(m_program, g_display->name(), m_work.path(), m_runtime.path());
        QVERIFY(!m_window.isEmpty());
        const QByteArray geometry = xdo({"getwindowgeometry", m_window});
        const QByteArray size =
            QByteArray::number(m_layout->width()) + 'x' + QByteArray::number(m_layout->height());
        QVERIFY2(geometry.contains("Geometry: " + size), geometry.constData());
        QVERIFY(rxCounterShows(QStringLiteral("RX:0 ")));

        // Port typed into the port box, then opened.
        const QWidget* portBox = findControl((&m_layout->terminalPage()), 1039);
        clickAt(
            portBox->mapTo(m_layout.get(), QPoint(portBox->width() / 4, portBox->height() / 2)));
        xdo({"key", "--clearmodifiers", "ctrl+a"});
        xdo({"type", "--delay", "20", port});
        clickAt(centreOf(1040));

        // "*IDN?" and a line end from the send box.
        clickAt(centreOf(1043));
        xdo({"type", "--delay", "20", "*IDN?"});
        xdo({"key", "Return"});
        clickAt(centreOf(1041));

        // The supply got the command; the answer is shown and counted, after the answers to
        // what the program asked at the open (what the supply holds: "12.00", "2.000", "61.00",
        // "10.000" and "OFF"), which the display does not show.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(m_work.filePath(QStringLiteral("sim.log"))).size() > 0,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(receiveDisplayText().contains(QLatin1String(kIdentification)),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rxCounterShows(QStringLiteral("RX:%1").arg(
                                     kStateReplyBytes + std::strlen(kIdentification))),
                                 10000);
        QFile log(m_work.filePath(QStringLiteral("sim.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(log.readAll().contains("RX 2A 49 44 4E 3F 0D 0A"), "*IDN? CR LF not received");

        // Closed like any window: the program ends and leaves the settings behind.
        QVERIFY(g_display->requestClose(m_window.toULong()));
        QVERIFY(m_program.waitForFinished(10000));
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);
        QFile ini(m_work.filePath(QStringLiteral("param.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray written = ini.readAll();
        QVERIFY2(written.startsWith("[SETVAL]\r\nVSET=12.20\r\nISET=2.10\r\nOVP=31.00\r\n"
                                    "OCP=5.100\r\n[MODBUS]\r\nID=01\r\nFLOATID=0\r\n"),
                 written.constData());
    }
};

int main(int argc, char** argv) {
    return runOnPrivateDisplay<ProgramE2eTest>(argc, argv, g_display);
}

#include "program_e2e_test.moc"
