// The Monitor's readings served to the engines a lab runs, from the real main window offscreen
// against psu-sim on a pty: a Prometheus scrape over a plain socket (and promtool's lint), and a
// real Mosquitto broker with mosquitto_sub and mosquitto_pub as the other clients. Loopback only,
// on ports the system picks.

#include "core/metrics/bench_telemetry.h"
#include "panels/control_ids.h"
#include "sim_window_fixture.h"
#include "support/mqtt_broker.h"
#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/monitor_page.h"
#include "ui/network_share.h"
#include "ui/terminal_page.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <optional>

namespace {

constexpr int kWaitMs = 30000;

// The whole answer to GET /metrics. The window's thread is held meanwhile: the page must come
// from the metrics thread all the same.
QByteArray scrape(std::uint16_t port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(kWaitMs))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// The value of the sample `name` in a page, or nothing.
std::optional<double> sample(const QByteArray& page, const QString& name) {
    const QRegularExpression line(QStringLiteral("\n") + name +
                                  QStringLiteral("\\{[^}]*\\} (\\S+)"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(page));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// A client program of the broker's, left running while the window goes on with its work.
class MqttClient {
public:
    MqttClient(const QString& program, const QStringList& args) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
    }
    ~MqttClient() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Everything it printed once it ended by itself (bounded).
    QByteArray output() {
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, kWaitMs))
            return {};
        return m_process.readAll();
    }

private:
    QProcess m_process;
};

QStringList brokerArgs(const Broker& broker) {
    return {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(broker.port())};
}

// `count` messages on `topic` as "topic payload" lines, retained ones included.
QByteArray heard(const Broker& broker, const QString& topic, int count, int seconds = 30) {
    MqttClient sub(QStringLiteral("mosquitto_sub"),
                   brokerArgs(broker) + QStringList{QStringLiteral("-t"), topic,
                                                    QStringLiteral("-v"), QStringLiteral("-C"),
                                                    QString::number(count), QStringLiteral("-W"),
                                                    QString::number(seconds)});
    return sub.output();
}

void publish(const Broker& broker, const QString& topic, const QString& payload,
             bool retain = false) {
    QStringList args = brokerArgs(broker) +
                       QStringList{QStringLiteral("-t"), topic, QStringLiteral("-m"), payload};
    if (retain)
        args << QStringLiteral("-r");
    MqttClient pub(QStringLiteral("mosquitto_pub"), args);
    pub.output();
}

} // namespace

class NetworkReadingsTest : public SimWindowFixture {
    Q_OBJECT

    NetworkShare& share() const { return m_w->networkShare(); }
    std::string received() const { return loggedBytes(readSimLog(m_log), true); }

    void settings(const QByteArray& sections) {
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[MONITOR]\r\nINTERVAL=100\r\n" + sections);
    }
    void openWindow() {
        QVERIFY(m_sim->start({"--output-on", "--load-ohms", "6", "--log", m_log}));
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        controlAs<QComboBox>(&m_w->terminalPage(), kIdPortList)
            ->setEditText(QString::fromStdString(m_sim->port()));
        clickOpenClose();
        QVERIFY(m_w->link().isOpen());
    }
    void clickOpenClose() {
        QTest::mouseClick(controlAs<QPushButton>(&m_w->terminalPage(), kIdOpenClose),
                          Qt::LeftButton);
    }

private slots:
    void init() { QVERIFY(setUpSim()); }
    void cleanup() { QCOMPARE(tearDownSim(), QStringList()); }

    // A scrape gets the Monitor's readings under the supply's name, goes on being answered (older
    // and older) while the Monitor is stopped, and tells a closed port as a link down.
    void metricsFollowTheMonitorAndThePort() {
        settings("[NETWORK]\r\nON=1\r\nSCPI=none\r\nMETRICS=0\r\nSUPPLYNAME=bench-3\r\n");
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(share().metricsPort() != 0, kWaitMs);
        const std::uint16_t port = share().metricsPort();
        QCOMPARE(share().text(), QStringLiteral("Network: metrics 127.0.0.1:%1").arg(port));
        // Nothing read yet: no value is made up.
        QByteArray page = scrape(port);
        QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n"), page.constData());
        QCOMPARE(sample(page, QStringLiteral("tavrin_readings_total")), 0.0);
        QVERIFY2(!sample(page, QStringLiteral("tavrin_output_volts")), page.constData());

        QVERIFY(m_w->monitorPage().start());
        QTRY_VERIFY_WITH_TIMEOUT(
            sample(page = scrape(port), QStringLiteral("tavrin_readings_total")).value_or(0) >= 3,
            kWaitMs);
        const QString labels = QStringLiteral("{supply=\"bench-3\",port=\"%1\"}")
                                   .arg(QString::fromStdString(m_sim->port()));
        QVERIFY2(page.contains(("tavrin_output_volts" + labels + " 12\n").toUtf8()),
                 page.constData());
        QVERIFY2(page.contains(("tavrin_output_watts" + labels + " 24\n").toUtf8()),
                 page.constData());
        QCOMPARE(sample(page, QStringLiteral("tavrin_link_up")), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(
            sample(page = scrape(port), QStringLiteral("tavrin_energy_joules_total")).value_or(0) >
                0.0,
            kWaitMs);
        // The setpoints the Supply line read when the port opened.
        QCOMPARE(sample(page, QStringLiteral("tavrin_setpoint_volts")), 12.0);

        m_w->monitorPage().stop();
        const double readings = *sample(scrape(port), QStringLiteral("tavrin_readings_total"));
        const double age = *sample(scrape(port), QStringLiteral("tavrin_reading_age_seconds"));
        QTRY_VERIFY_WITH_TIMEOUT(
            sample(page = scrape(port), QStringLiteral("tavrin_reading_age_seconds")).value_or(0) >
                age + 0.5,
            kWaitMs);
        QCOMPARE(sample(page, QStringLiteral("tavrin_readings_total")), readings);
        QCOMPARE(sample(page, QStringLiteral("tavrin_link_up")), 1.0);

        clickOpenClose();
        QVERIFY(!m_w->link().isOpen());
        page = scrape(port);
        QCOMPARE(sample(page, QStringLiteral("tavrin_link_up")), 0.0);
        QVERIFY2(!sample(page, QStringLiteral("tavrin_setpoint_volts")), page.constData());
        // The counters never go back.
        QCOMPARE(sample(page, QStringLiteral("tavrin_readings_total")), readings);

        // promtool reads the page as Prometheus would.
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed");
        QProcess lint;
        lint.setProcessChannelMode(QProcess::MergedChannels);
        lint.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(lint.waitForStarted(kWaitMs));
        lint.write(page.mid(page.indexOf("\r\n\r\n") + 4));
        lint.closeWriteChannel();
        QVERIFY(lint.waitForFinished(kWaitMs));
        QVERIFY2(lint.exitCode() == 0, lint.readAll().constData());
    }

    // Readings go to the broker at every poll, beside the retained availability; without writes
    // allowed, a command published to the bench never reaches the supply.
    void mqttPublishesAndRefusesCommandsWithoutWrites() {
        Broker broker;
        settings("[NETWORK]\r\nON=1\r\nSCPI=none\r\nMQTT=127.0.0.1:" +
                 QByteArray::number(broker.port()) +
                 "\r\nMQTTPREFIX=lab/g1\r\nMQTTDISCOVERY=homeassistant\r\n");
        openWindow();
        QVERIFY(share().publishing());
        QTRY_VERIFY_WITH_TIMEOUT(share().mqttConnected(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(share().text(), QStringLiteral("Network: MQTT broker connected"),
                                  kWaitMs);
        QVERIFY(m_w->monitorPage().start());
        const QByteArray out = heard(broker, QStringLiteral("lab/g1/#"), 4);
        QVERIFY2(out.contains("lab/g1/availability online\n"), out.constData());
        QVERIFY2(out.contains("lab/g1/reading {\"supply\":\"" +
                              QByteArray::fromStdString(supplyNameOf(m_sim->port())) +
                              "\",\"port\":\""),
                 out.constData());
        QVERIFY2(out.contains("\"volts\":12,"), out.constData());
        // The hub's configs, retained, read only as writes are refused.
        const QByteArray configs = heard(broker, QStringLiteral("homeassistant/#"), 5);
        QVERIFY2(configs.contains("homeassistant/sensor/"), configs.constData());
        QVERIFY2(configs.contains("\"availability_topic\":\"lab/g1/availability\""),
                 configs.constData());
        QVERIFY2(!configs.contains("command_topic"), configs.constData());

        // Readings keep coming after each command, so each had its time to arrive.
        for (int i = 0; i < 2; ++i) {
            publish(broker, QStringLiteral("lab/g1/set/voltage"), QStringLiteral("5"));
            publish(broker, QStringLiteral("lab/g1/set/output"), QStringLiteral("OFF"));
            const QByteArray later = heard(broker, QStringLiteral("lab/g1/reading"), 2);
            QVERIFY2(later.contains("\"output\":true"), later.constData());
        }
        QVERIFY(received().find("VSET1:05.00") == std::string::npos);
        QVERIFY(received().find("OUT0") == std::string::npos);

        // The window going says so.
        m_w.reset();
        const QByteArray gone = heard(broker, QStringLiteral("lab/g1/availability"), 1);
        QVERIFY2(gone.contains("offline"), gone.constData());
    }

    // With writes allowed, a setpoint inside the limits reaches the supply and one outside them
    // does not; a retained command, kept by the broker from before, is never carried out.
    void mqttCommandsPassTheLimitsWithWrites() {
        Broker broker;
        // Kept by the broker once it listens.
        QTRY_VERIFY_WITH_TIMEOUT(
            (publish(broker, QStringLiteral("lab/g2/set/output"), QStringLiteral("OFF"), true),
             heard(broker, QStringLiteral("lab/g2/set/output"), 1, 2).contains("OFF")),
            kWaitMs);
        settings("[NETWORK]\r\nON=1\r\nSCPI=none\r\nWRITES=1\r\nMQTT=127.0.0.1:" +
                 QByteArray::number(broker.port()) + "\r\nMQTTPREFIX=lab/g2\r\n" +
                 "[LIMITS]\r\nVOLTAGE=13.00\r\n");
        openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(share().lastLogLine(),
                                  QStringLiteral("mqtt set/output ignored: a retained command"),
                                  kWaitMs);
        publish(broker, QStringLiteral("lab/g2/set/output"), QString(), true);

        publish(broker, QStringLiteral("lab/g2/set/voltage"), QStringLiteral("13.5"));
        QTRY_VERIFY_WITH_TIMEOUT(
            share().lastLogLine().startsWith(QStringLiteral("mqtt set/voltage refused: ")),
            kWaitMs);
        publish(broker, QStringLiteral("lab/g2/set/voltage"), QStringLiteral("12.5"));
        QTRY_VERIFY_WITH_TIMEOUT(received().find("VSET1:12.50") != std::string::npos, kWaitMs);
        QVERIFY(received().find("VSET1:13.50") == std::string::npos);
        QVERIFY(received().find("OUT0") == std::string::npos);
        QVERIFY(share().text().endsWith(QStringLiteral("MQTT broker connected; writes allowed")));
    }
};

QTEST_MAIN(NetworkReadingsTest)
#include "network_readings_test.moc"
