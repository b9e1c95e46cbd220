// The program's port shared on the network, in the real main window offscreen, against psu-sim on
// a pty, with clients we did not write (lxi-tools, mbpoll) and plain sockets; loopback only, on
// ports the system picks.

#include "panels/control_ids.h"
#include "sim/sim_process.h"
#include "sim_window_fixture.h"
#include "support/dialog_watcher.h"
#include "support/message_boxes.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/monitor_page.h"
#include "ui/network_dialog.h"
#include "ui/network_share.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Each test writes a settings file, starts the simulator, opens the main window on the simulator's
// pty and then drives the share from outside, as a network client would. A request travels from a
// client socket through the window's event loop to the pty, so the tests wait with that loop
// turning rather than blocking on an answer. Results are checked in three places: the client's
// output, the share's status text, and the simulator's log of what reached the supply. The
// settings must be on disk before the window is built, and serving can start only once the serial
// port is open.
constexpr int kWaitMs = 30000;

// A client program run to its end while the window keeps serving (the requests are carried out
// on this thread, so it must not block).
struct Ran {
    // Stays -1 when the program could not be started, did not end in time or crashed, so a check
    // for 0 covers those cases too.
    int code = -1;
    QByteArray out;
};

Ran runClient(const QString& program, const QStringList& args) {
    QProcess process;
    // Error text lands in the same buffer as normal output, so a failed check can print all that
    // the client said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Ran ran;
    if (!process.waitForStarted(kWaitMs))
        return ran;
    // qWaitFor keeps handling events while it waits, which is what lets the window answer the
    // client. A blocking waitForFinished here would leave both sides waiting until the time ran
    // out.
    QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    // The state is asked again because the wait's own result is not used. A client still running
    // is killed and reaped, so the QProcess is not destroyed around a live child.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return ran;
    }
    // After a crash exitCode() means nothing, so only a normal exit passes its code on.
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAll();
    return ran;
}

QStringList mbpoll(std::uint16_t port, const QString& reference, const QStringList& more = {}) {
    return QStringList{QStringLiteral("-m"), QStringLiteral("tcp"),
                       QStringLiteral("-p"), QString::number(port),
                       QStringLiteral("-t"), QStringLiteral("4:float"),
                       QStringLiteral("-B"), QStringLiteral("-0"),
                       QStringLiteral("-r"), reference,
                       QStringLiteral("-1"), QStringLiteral("-o"),
                       QStringLiteral("5")} +
           more;
}

using DialogWatcher = ModalDialogWatcher<NetworkDialog>;

} // namespace

class NetworkShareTest : public SimWindowFixture {
    Q_OBJECT

    NetworkShare& share() const { return m_w->networkShare(); }
    // Reads the log afresh on each call, so a retried check sees bytes that arrived since the last
    // try.
    std::string received() const { return loggedBytes(readSimLog(m_log), true); }

    // Replaces the whole param.ini, so the file holds no section but [NETWORK]. The QFile closes
    // as the helper returns, which puts the text on disk before openWindow() runs.
    void settings(const QByteArray& network) {
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[NETWORK]\r\n" + network);
    }
    void startSim() { QVERIFY(m_sim->start({"--output-on", "--log", m_log})); }
    void openWindow() {
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        // The pty's path is typed into the list's edit field, so the port need not be among the
        // entries the list offers.
        controlAs<QComboBox>(&m_w->terminalPage(), kIdPortList)
            ->setEditText(QString::fromStdString(m_sim->port()));
        clickOpenClose();
        QVERIFY(m_w->link().isOpen());
    }
    // The same button opens and closes the port, so what a click does depends on the state the
    // port is in.
    void clickOpenClose() {
        QTest::mouseClick(controlAs<QPushButton>(&m_w->terminalPage(), kIdOpenClose),
                          Qt::LeftButton);
    }
    // True once a connection to the port is refused.
    static bool refused(std::uint16_t port) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        // A time-out does not count as refusal: the error must be ConnectionRefusedError, which
        // shows that nothing listens there. The blocking wait is fine because the system refuses
        // the connection itself, without the window's event loop.
        return !socket.waitForConnected(5000) &&
               socket.error() == QAbstractSocket::ConnectionRefusedError;
    }

private slots:
    void init() { QVERIFY(setUpSim()); }
    void cleanup() { tearDownSim(); }

    // No settings are written here, so the share has to come up off from its defaults, and without
    // a message box.
    void offByDefault() {
        startSim();
        openWindow();
        QVERIFY(!share().serving());
        QCOMPARE(share().text(), QStringLiteral("Network: off"));
        QVERIFY(m_boxes->texts.isEmpty());
    }

    // lxi and mbpoll are answered with what psu-sim holds while the Monitor polls the same line;
    // a write while writes are not allowed is refused and puts nothing on the line.
    void bothFrontsServeBesideTheMonitor() {
        // Port 0 asks the system for a free one. The tests read the real number back from the
        // share before they connect.
        settings("ON=1\r\nSCPI=0\r\nMODBUSTCP=0\r\n");
        startSim();
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);
        const std::uint16_t scpi = share().scpiPort();
        const std::uint16_t modbus = share().modbusPort();
        QVERIFY(scpi != 0 && modbus != 0 && scpi != modbus);
        QCOMPARE(share().text(), QStringLiteral("Network: 0 clients on 127.0.0.1:%1 (SCPI), "
                                                "127.0.0.1:%2 (Modbus TCP)")
                                     .arg(scpi)
                                     .arg(modbus));
        QVERIFY(m_w->monitorPage().start());
        // Waits for the Monitor's first voltage query, so the clients below really compete with it
        // for the line.
        QTRY_VERIFY_WITH_TIMEOUT(received().find("VOUT1?") != std::string::npos, kWaitMs);

        for (int round = 0; round < 3; ++round) {
            // Each round starts a new lxi process and so makes a new connection. With --raw it
            // talks plain SCPI over TCP, where the newline ends the answer.
            const Ran volts = runClient(QStringLiteral("lxi"),
                                        {QStringLiteral("scpi"), QStringLiteral("--address"),
                                         QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                         QString::number(scpi), QStringLiteral("--raw"),
                                         QStringLiteral("MEAS:VOLT?")});
            QCOMPARE(volts.code, 0);
            QCOMPARE(volts.out, QByteArray("12.00\n"));
        }
        // The set voltage and current, as floats in ABCD.
        const Ran setpoints = runClient(
            QStringLiteral("mbpoll"),
            mbpoll(modbus, QStringLiteral("4"),
                   {QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("127.0.0.1")}));
        QCOMPARE(setpoints.code, 0);
        // Either way of printing the number is accepted, "12" or "12.0...".
        QVERIFY2(setpoints.out.contains("[4]: \t12\n") || setpoints.out.contains("[4]: \t12.0"),
                 setpoints.out.constData());
        // A float fills two registers, so the second value of a read from reference 4 is listed at
        // 4 + 2 = 6.
        QVERIFY2(setpoints.out.contains("[6]: "), setpoints.out.constData());

        // Writes are off: Modbus TCP and SCPI both refuse, and the supply hears nothing.
        const Ran write = runClient(QStringLiteral("mbpoll"),
                                    mbpoll(modbus, QStringLiteral("4"),
                                           {QStringLiteral("127.0.0.1"), QStringLiteral("3")}));
        QVERIFY2(write.code != 0, write.out.constData());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), scpi);
        // The system completes the connection while the window is still not handling events. The
        // answer does need the event loop, hence the retried check below.
        QVERIFY(socket.waitForConnected(kWaitMs));
        socket.write("VOLT 3\nSYST:ERR?\n");
        QByteArray answer;
        // The answer may arrive in pieces, so they are gathered until a newline shows up. VOLT
        // sends no reply, which makes the first line the one for SYST:ERR?.
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains('\n'), kWaitMs);
        QVERIFY2(answer.startsWith("-203,"), answer.constData());
        // Whatever still went out has gone by the time a poll after the refusals is logged.
        const std::size_t polls = readSimLog(m_log).size();
        // With 40 entries logged so far, this waits until there are at least 43.
        QTRY_VERIFY_WITH_TIMEOUT(readSimLog(m_log).size() > polls + 2, kWaitMs);
        // The colon matters: the query "VSET1?" may well be in the log, and only a set command has
        // "VSET1:".
        QVERIFY(received().find("VSET1:") == std::string::npos);
        QVERIFY(m_boxes->texts.isEmpty());
    }

    // The count follows connections; the port closing or the setting going off stops the
    // listeners, the port opening again brings them back.
    void clientsAreCountedAndTheListenerFollowsThePortAndTheSetting() {
        settings("ON=1\r\nSCPI=0\r\n");
        startSim();
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);
        const std::uint16_t port = share().scpiPort();
        // MODBUSTCP is left out of the settings, and a front that is not served reports port 0.
        QCOMPARE(share().modbusPort(), std::uint16_t{0});
        {
            // Both sockets live in this block only. Leaving it drops their connections, which must
            // bring the count back to 0.
            QTcpSocket first;
            first.connectToHost(QStringLiteral("127.0.0.1"), port);
            QVERIFY(first.waitForConnected(kWaitMs));
            QTRY_COMPARE_WITH_TIMEOUT(share().clients(), std::size_t{1}, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(
                share().text(),
                QStringLiteral("Network: 1 client on 127.0.0.1:%1 (SCPI)").arg(port), kWaitMs);
            QTcpSocket second;
            second.connectToHost(QStringLiteral("127.0.0.1"), port);
            QVERIFY(second.waitForConnected(kWaitMs));
            QTRY_VERIFY_WITH_TIMEOUT(
                share().text().startsWith(QStringLiteral("Network: 2 clients")), kWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(share().text().startsWith(QStringLiteral("Network: 0 clients")),
                                 kWaitMs);

        clickOpenClose();
        QVERIFY(!m_w->link().isOpen());
        // Checked without waiting: the listeners must be gone by the time the click that closes
        // the port returns.
        QVERIFY(!share().serving());
        QVERIFY(refused(port));
        QCOMPARE(share().text(), QStringLiteral("Network: served while the port is open"));
        clickOpenClose();
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);

        NetworkSettings off = share().settings();
        off.on = false;
        // With SCPI=0 the system picks a port at each new listen, so the number is read again
        // rather than taken from before the close.
        const std::uint16_t again = share().scpiPort();
        share().apply(off);
        QVERIFY(!share().serving());
        QVERIFY(refused(again));
        QCOMPARE(share().text(), QStringLiteral("Network: off"));
        QVERIFY(m_boxes->texts.isEmpty());
    }

    // A switch to Modbus serves anew in the new command set: a Modbus TCP read goes out as an RTU
    // frame, and an allowed write reaches the supply as one.
    void aSwitchToModbusServesAnewAsAGateway() {
        // Written by hand because settings() would leave only [NETWORK], and this test needs
        // [MODBUS] as well.
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[MODBUS]\r\nID=01\r\nFLOATID=0\r\n[NETWORK]\r\nON=1\r\nSCPI=none\r\n"
                   "MODBUSTCP=0\r\nWRITES=1\r\n");
        // The QFile lives until the test ends, so it must be closed here for the window to find
        // the text on disk.
        file.close();
        startSim();
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);
        // SCPI=none serves no SCPI front at all, unlike SCPI=0, which serves one on a port the
        // system picks.
        QCOMPARE(share().scpiPort(), std::uint16_t{0});
        auto* box = controlAs<QCheckBox>(&m_w->terminalPage(), kIdModbusMode);
        // Clicks near the left edge at mid height, on the box itself, because a check box ignores
        // clicks on the spare width beside its label.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        QVERIFY(m_w->commandSetState().modbus());
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);
        QVERIFY(share().text().endsWith(QStringLiteral("(Modbus TCP); writes allowed")));
        // Read only after the switch, since serving anew with MODBUSTCP=0 may give another port.
        const std::uint16_t modbus = share().modbusPort();

        const Ran write = runClient(QStringLiteral("mbpoll"),
                                    mbpoll(modbus, QStringLiteral("4"),
                                           {QStringLiteral("127.0.0.1"), QStringLiteral("5")}));
        QCOMPARE(write.code, 0);
        // 10H to register 0004H, two registers, four bytes, 5.0 in the supply's DCBA.
        const std::string frame("\x01\x10\x00\x04\x00\x02\x04\x00\x00\xA0\x40", 11);
        // 5.0 is 40 A0 00 00 in ABCD, so DCBA puts 00 00 A0 40 on the line. The length 11 is
        // spelled out because the frame holds zero bytes, which would otherwise end the string
        // early. The checksum is left out of the comparison.
        QTRY_VERIFY_WITH_TIMEOUT(received().find(frame) != std::string::npos, kWaitMs);
        const Ran read = runClient(QStringLiteral("mbpoll"), mbpoll(modbus, QStringLiteral("4"),
                                                                    {QStringLiteral("127.0.0.1")}));
        QCOMPARE(read.code, 0);
        QVERIFY2(read.out.contains("[4]: \t5\n"), read.out.constData());
        // 03H reads from register 0004H, two registers for the one float, again without the
        // checksum.
        QVERIFY(received().find(std::string("\x01\x03\x00\x04\x00\x02", 6)) != std::string::npos);
        QVERIFY(m_boxes->texts.isEmpty());
    }

    // A writing client that goes quiet has the output switched off, and the row says why.
    void theWatchdogSwitchesTheOutputOff() {
        settings("ON=1\r\nSCPI=0\r\nWRITES=1\r\nWATCHDOG=1\r\n");
        startSim();
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);
        QTcpSocket rig;
        rig.connectToHost(QStringLiteral("127.0.0.1"), share().scpiPort());
        QVERIFY(rig.waitForConnected(kWaitMs));
        // OUTP ON is the write that puts this client under the watchdog. It gives no reply, so the
        // whole answer is the "1" for OUTP?.
        rig.write("OUTP ON\nOUTP?\n");
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += rig.readAll()).contains('\n'), kWaitMs);
        QCOMPARE(answer, QByteArray("1\n"));
        // The rig stays connected and says nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(received().find("OUT0\n") != std::string::npos, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            share().text().endsWith(QStringLiteral("; watchdog: output switched off")), kWaitMs);
        QVERIFY(m_boxes->texts.isEmpty());
    }

    // A port taken by another program is told once, however often the port opens after.
    void aPortThatCannotBeBoundIsToldOnce() {
        // Holds the port on loopback for the whole test, so each attempt of the share to listen
        // there fails.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        settings("ON=1\r\nSCPI=" + QByteArray::number(taken.serverPort()) + "\r\n");
        startSim();
        openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts.size(), 1, kWaitMs);
        QVERIFY2(m_boxes->texts[0].startsWith(
                     QStringLiteral("The supply is not shared on the network: ")),
                 qPrintable(m_boxes->texts[0]));
        QVERIFY(!share().serving());
        QVERIFY(share().text().startsWith(QStringLiteral("Network: not served: ")));
        // Each round closes the port and opens it again, so two rounds make two more failed
        // attempts and leave the port open.
        for (int i = 0; i < 2; ++i) {
            clickOpenClose();
            clickOpenClose();
        }
        QVERIFY(m_w->link().isOpen());
        // Gives a second message time to appear before the count is checked.
        QTest::qWait(200);
        QCOMPARE(m_boxes->texts.size(), 1);
        m_boxes->texts.clear();
    }

    // The dialog refuses a bad value with a message and writes [NETWORK] once all are good; the
    // share serves with what was written.
    void theDialogChecksAndWrites() {
        startSim();
        openWindow();
        // Must be in place before the click below: the dialog is modal, and this function runs
        // while the click has yet to return.
        DialogWatcher watcher([](NetworkDialog& dialog) {
            QVERIFY(!dialog.onBox()->isChecked());
            QCOMPARE(dialog.scpiField()->text(), QStringLiteral("5025"));
            // The list's index is the number stored as TCPORDER: the preset is 1, and choosing 2
            // further down writes TCPORDER=2.
            QCOMPARE(dialog.orderList()->currentIndex(), 1);
            dialog.onBox()->setChecked(true);
            // One bad text per row with the start of the message it must bring. 70000 is past the
            // highest port, 65535; /40 is longer than an IPv4 prefix can be, 32; + and # are MQTT
            // wildcards, which a topic to publish on may not hold.
            const struct {
                QLineEdit* field;
                const char* text;
                const char* message;
            } bad[] = {
                {dialog.scpiField(), "50x", "SCPI port 50x:"},
                {dialog.scpiField(), "70000", "SCPI port 70000:"},
                {dialog.addressField(), "localhost", "Listen address localhost:"},
                {dialog.allowFromField(), "10.0.0.0/40", "Allow from 10.0.0.0/40:"},
                {dialog.maxClientsField(), "0", "Max clients 0:"},
                {dialog.idleField(), "-1", "Idle timeout -1:"},
                {dialog.watchdogField(), "soon", "Watchdog soon:"},
                {dialog.metricsField(), "91x", "Metrics port 91x:"},
                {dialog.mqttField(), "broker lab", "MQTT broker broker lab:"},
                {dialog.mqttPrefixField(), "lab/+", "MQTT topic prefix lab/+:"},
                {dialog.mqttDiscoveryField(), "home/#", "MQTT discovery prefix home/#:"},
                {dialog.supplyNameField(), "bench/9", "Supply name bench/9:"},
                {dialog.mqttCredentialsField(), "/nonexistent/mqtt",
                 "MQTT credentials /nonexistent/mqtt: cannot be read."},
            };
            for (const auto& c : bad) {
                const QString before = c.field->text();
                c.field->setText(QString::fromLatin1(c.text));
                dialog.accept();
                QVERIFY(dialog.isVisible());
                QVERIFY2(dialog.message().startsWith(QString::fromLatin1(c.message)),
                         qPrintable(dialog.message()));
                // Puts the good value back, so the next refusal can only come from the next row's
                // field.
                c.field->setText(before);
            }
            // An empty field is not a bad value in itself, but sharing switched on with nothing to
            // serve is refused too.
            dialog.scpiField()->clear();
            dialog.accept();
            QVERIFY(dialog.message().startsWith(QStringLiteral("No port to serve")));
            dialog.scpiField()->setText(QStringLiteral("0"));
            // A port field also takes an address before the port, and the text is stored as typed.
            dialog.modbusField()->setText(QStringLiteral("127.0.0.1:0"));
            dialog.allowFromField()->setText(QStringLiteral("127.0.0.1, ::1"));
            dialog.orderList()->setCurrentIndex(2);
            dialog.metricsField()->setText(QStringLiteral("127.0.0.1:0"));
            dialog.supplyNameField()->setText(QStringLiteral("bench-9"));
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        QTest::mouseClick(share().networkButton(), Qt::LeftButton);
        // Needs no wait, because the click returns only after the dialog has closed.
        QCOMPARE(watcher.seen, 1);
        QTRY_VERIFY_WITH_TIMEOUT(share().serving(), kWaitMs);
        QVERIFY(share().scpiPort() != 0 && share().modbusPort() != 0);
        // Waited for on its own, since serving() is not taken to cover the metrics port.
        QTRY_VERIFY_WITH_TIMEOUT(share().metricsPort() != 0, kWaitMs);
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Saving must keep [SETVAL] at the head of the file, so the network settings may not
        // displace it.
        QVERIFY2(bytes.indexOf("[SETVAL]") == 0, bytes.constData());
        // Compares keys, order and CRLF line ends as one run of bytes. Fields left alone are
        // written with their presets, such as MAXCLIENTS=8 and IDLE=60, and empty ones keep their
        // key with nothing after the equals sign.
        QVERIFY2(bytes.contains("[NETWORK]\r\nON=1\r\nSCPI=0\r\nMODBUSTCP=127.0.0.1:0\r\n"
                                "ADDRESS=127.0.0.1\r\nWRITES=0\r\nALLOWFROM=127.0.0.1, ::1\r\n"
                                "MAXCLIENTS=8\r\nIDLE=60\r\nWATCHDOG=0\r\nTCPORDER=2\r\n"
                                "METRICS=127.0.0.1:0\r\nMQTT=\r\nMQTTPREFIX=\r\nMQTTCLIENT=\r\n"
                                "MQTTCREDENTIALS=\r\nMQTTDISCOVERY=\r\nSUPPLYNAME=bench-9\r\n"),
                 bytes.constData());
        // Read back as written.
        IniFile ini(m_dir->filePath(QStringLiteral("param.ini")).toStdString());
        // Loading the file must give settings equal to those in use, so a value that is written
        // but read back differently fails here.
        QVERIFY(loadNetworkSettings(ini) == share().settings());
        QVERIFY(m_boxes->texts.isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(NetworkShareTest)
#include "network_share_test.moc"
