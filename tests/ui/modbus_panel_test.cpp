// The Modbus panel inside the real main window, in Modbus mode, with the terminal page's port open
// on a real pseudo-terminal. The test holds the master end: a peer thread reads every byte the
// program sends and answers a read request with the reply the test has armed for it, while the
// panel's read still blocks the UI thread.

#include "core/protocol/float_order.h"
#include "core/protocol/modbus_crc.h"
#include "panels/modbus_panel_table.h"
#include "sim/sim_process.h"
#include "support/message_boxes.h"
#include "support/modbus_panel_cases.h"
#include "support/pty.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/supply_state_row.h"
#include "ui/terminal_page.h"
#include "ui/widgets/setpoint_edit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray byteArray(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray withCrc(QByteArray frame) {
    const std::uint16_t crc =
        modbusCrc16(reinterpret_cast<const std::uint8_t*>(frame.constData()), frame.size());
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// A 03H answer from `slave` carrying four data bytes as they stand in the frame.
QByteArray holdingReply(int slave, const QByteArray& data) {
    return withCrc(byteArray({slave, 0x03, 0x04}) + data);
}

QByteArray floatBytesBe(float value) {
    std::uint32_t w = 0;
    std::memcpy(&w, &value, sizeof w);
    return byteArray({int(w >> 24), int((w >> 16) & 0xFF), int((w >> 8) & 0xFF), int(w & 0xFF)});
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The supply's end of the line. It keeps every byte the program sent, cut into requests by their
// function code, and answers each 03H request with the next armed reply, if any.
class Peer {
public:
    Peer() : m_master(m_pty.master()), m_path(QString::fromStdString(m_pty.path())) {
        m_thread = std::thread([this] { run(); });
    }
    ~Peer() {
        m_stop = true;
        m_thread.join();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const QString& path() const { return m_path; }

    // The reply to the next read request.
    void arm(const QByteArray& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.push_back(reply);
    }
    // The next request the program sent, waiting up to 5 s for it; empty if none came.
    QByteArray nextRequest() {
        QByteArray out;
        (void)QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_requests.empty())
                    return false;
                out = m_requests.front();
                m_requests.pop_front();
                return true;
            },
            5000);
        return out;
    }
    // Every request so far has been taken, and nothing else is on the line: a marker the test
    // sends through the page comes next.
    bool quiet(SupplyLink& link) {
        const std::uint8_t marker = 0xA5;
        link.send({&marker, 1});
        return nextRequest() == QByteArray(1, char(0xA5));
    }
    // Drops what the program sent so far, up to a marker sent through the page now.
    bool forgetRequests(SupplyLink& link) {
        const std::uint8_t marker = 0xA5;
        link.send({&marker, 1});
        for (QByteArray request = nextRequest(); !request.isEmpty(); request = nextRequest()) {
            if (request == QByteArray(1, char(0xA5)))
                return true;
        }
        return false;
    }

private:
    void run() {
        QByteArray pending;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            pending.append(buffer, got);
            split(pending);
        }
    }
    // Requests are 8 bytes long, a register write 13; anything else is taken a byte at a time.
    void split(QByteArray& pending) {
        while (!pending.isEmpty()) {
            int length = 1;
            if (pending.size() >= 2) {
                const int fn = static_cast<std::uint8_t>(pending[1]);
                if (fn == 0x01 || fn == 0x03 || fn == 0x05)
                    length = 8;
                else if (fn == 0x10)
                    length = 13;
            } else if (static_cast<std::uint8_t>(pending[0]) != 0xA5) {
                return; // the function code is still to come
            }
            if (pending.size() < length)
                return;
            const QByteArray request = pending.left(length);
            pending.remove(0, length);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (length == 8 && request[1] == 0x03 && !m_replies.empty()) {
                const QByteArray& reply = m_replies.front();
                if (::write(m_master, reply.constData(), size_t(reply.size())) != reply.size())
                    qWarning("peer: short write");
                m_replies.pop_front();
            }
            m_requests.push_back(request);
        }
    }

    Pty m_pty;
    int m_master;
    QString m_path;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<QByteArray> m_replies;
    std::deque<QByteArray> m_requests;
    std::thread m_thread;
};

// The reads that confirm a byte order before the first value write: the four setpoint pairs.
QList<QByteArray> setpointReads(int slave = 1) {
    QList<QByteArray> reads;
    for (int address : {0x04, 0x06, 0x08, 0x0A})
        reads << withCrc(byteArray({slave, 0x03, 0x00, address, 0x00, 0x02}));
    return reads;
}

QByteArray inOrder(float value, int order) {
    const FloatBytes bytes = floatToBytes(value, order);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

const char kDescription12_2[] = "float 12.20(HEX:0x41433333 =>A=41,B=43,C=33,D=33)\n =>(%1) %2";

} // namespace

class ModbusPanelTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ScratchFolder> m_dir;
    std::unique_ptr<Peer> m_peer;
    std::unique_ptr<MainWindow> m_w;
    std::unique_ptr<BoxWatcher> m_boxes;

    ModbusPanel* panel() const { return &m_w->modbusPanel(); }
    TerminalPage* page() const { return &m_w->terminalPage(); }
    SupplyLink& link() const { return m_w->link(); }
    // Reads never hold the UI thread: this waits for the one clicked to end.
    void waitForRead() {
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->exchanges().waiting() && m_w->exchanges().queued() == 0,
                                 5000);
    }
    template <class W> W* control(int id) const { return controlAs<W>(panel(), id); }
    QLineEdit* edit(int id) const { return control<QLineEdit>(id); }
    QLineEdit* mainEdit(int id) const { return controlAs<QLineEdit>(m_w.get(), id); }
    QString display() const { return control<QLabel>(1235)->text(); }
    void click(int id) { QTest::mouseClick(control<QAbstractButton>(id), Qt::LeftButton); }
    QString commandLog() const {
        return controlAs<QPlainTextEdit>(page(), kIdCommandLog)->toPlainText();
    }

    // The main window as a start leaves it with the given settings file (none when empty).
    void start(const QByteArray& settings = {}) {
        if (!settings.isEmpty()) {
            QFile file(m_dir->filePath(QStringLiteral("param.ini")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
        }
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
    }
    void openPort() {
        // Every open asks the supply what it holds; this peer does not answer that, and the
        // read's queries are not the requests the tests look for. Its wait is cut short: the
        // read ends unanswered all the same.
        m_w->supplyStateRow().setTiming(
            {std::chrono::milliseconds(20), std::chrono::milliseconds(10)});
        controlAs<QComboBox>(page(), kIdPortList)->setEditText(m_peer->path());
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QVERIFY(link().isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->supplyStateRow().text().endsWith(QStringLiteral("...")),
                                 10000);
        QVERIFY(m_peer->forgetRequests(link()));
        // The counts the tests check are of their own frames.
        link().clearCounts();
    }
    void modbusMode() {
        QTest::mouseClick(controlAs<QCheckBox>(page(), kIdModbusMode), Qt::LeftButton);
        QVERIFY(panel()->isVisible());
    }
    // Types into a panel edit as the operator would, replacing its text.
    void type(int id, const QString& text) {
        QLineEdit* e = edit(id);
        QTest::mouseClick(e, Qt::LeftButton);
        QVERIFY(e->hasFocus());
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    // Leaves the edit for the next control, as the Tab key does.
    void leave(int id) {
        QTest::keyClick(edit(id), Qt::Key_Tab);
        QVERIFY(!edit(id)->hasFocus());
    }
    // Arms the answers to the reads that confirm the order: a supply in `order` at 12.00 V,
    // 2.000 A, OVP 61.00 V, OCP 10.000 A.
    void armSetpoints(int order, int slave = 1) {
        for (float value : {12.0f, 2.0f, 61.0f, 10.0f})
            m_peer->arm(holdingReply(slave, inOrder(value, order)));
    }
    // The confirmation's reads came next on the line.
    bool nextAreSetpointReads(int slave = 1) {
        for (const QByteArray& read : setpointReads(slave)) {
            if (m_peer->nextRequest() != read)
                return false;
        }
        return true;
    }
    void chooseOrder(int order) {
        static const int radios[] = {1209, 1210, 1211, 1234};
        click(radios[order]);
        QCOMPARE(m_w->commandSetState().floatOrder(), order);
    }

private slots:
    void init() {
        m_dir = std::make_unique<ScratchFolder>();
        QVERIFY(m_dir->isValid());
        m_peer = std::make_unique<Peer>();
        QVERIFY(!m_peer->path().isEmpty());
        m_boxes = std::make_unique<BoxWatcher>();
    }
    void cleanup() {
        if (m_boxes)
            QVERIFY2(m_boxes->texts.isEmpty(), qPrintable(m_boxes->texts.join('|')));
        m_w.reset();
        m_boxes.reset();
        m_peer.reset();
        m_dir.reset();
    }

    void initialState() {
        start();
        modbusMode();
        const int switchable[] = {1208, 1212, 1214, 1216, 1218, 1220, 1222, 1224, 1226, 1230};
        for (int id : switchable) {
            auto* list = control<QComboBox>(id);
            QCOMPARE(list->count(), 3);
            QCOMPARE(list->itemText(0), QStringLiteral("Off"));
            QCOMPARE(list->itemText(1), QStringLiteral("On"));
            QCOMPARE(list->itemText(2), QStringLiteral(" ? "));
            QCOMPARE(list->currentIndex(), 0);
        }
        QCOMPARE(control<QComboBox>(1228)->count(), 1);
        QCOMPARE(control<QComboBox>(1228)->currentText(), QStringLiteral(" ? "));
        QCOMPARE(control<QComboBox>(1232)->count(), 0);
        for (int id : {1232, 1233, 1205, 1206})
            QVERIFY2(!findControl(panel(), id)->isVisible(), qPrintable(QString::number(id)));
        for (int id : {1221, 1220, 1223, 1222, 1227, 1226})
            QVERIFY2(!findControl(panel(), id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(control<QPushButton>(1207)->isEnabled());

        // First run: order 0 marked, its description of the voltage edit's value shown.
        QCOMPARE(edit(1020)->text(), QStringLiteral("12.20"));
        QCOMPARE(edit(1021)->text(), QStringLiteral("2.10"));
        QCOMPARE(edit(1022)->text(), QStringLiteral("31.00"));
        QCOMPARE(edit(1023)->text(), QStringLiteral("5.100"));
        QVERIFY(control<QRadioButton>(1209)->isChecked());
        QCOMPARE(display(), QString::fromLatin1(kDescription12_2).arg(0).arg("33 33 43 41"));

        // Numeric edits: five typed characters at most, one point, no sign or letters; a longer
        // text the panel sets is shown whole.
        for (int id : {1020, 1021, 1022, 1023})
            QVERIFY(qobject_cast<SetpointEdit*>(edit(id)) != nullptr);
        edit(1021)->setText(QStringLiteral("10.0001"));
        type(1020, QStringLiteral("123456"));
        QCOMPARE(edit(1020)->text(), QStringLiteral("12345"));
        type(1022, QStringLiteral("-1a.2.3"));
        QCOMPARE(edit(1022)->text(), QStringLiteral("1.23"));
        QCOMPARE(edit(1021)->text(), QStringLiteral("10.0001"));
    }

    // The shared table of coil frames, one window per button: each choice of its list, clicked.
    void coilButtonsSendTheirFrames_data() {
        QTest::addColumn<int>("button");
        QList<int> buttons;
        for (const CoilCase& c : kCoilCases) {
            if (!buttons.contains(c.button)) {
                buttons << c.button;
                QTest::newRow(qPrintable(QString::number(c.button))) << c.button;
            }
        }
    }
    void coilButtonsSendTheirFrames() {
        QFETCH(int, button);
        start();
        openPort();
        modbusMode();
        auto* list = control<QComboBox>(findCoilByButton(button)->listId);
        qint64 sent = 0;
        for (const CoilCase& c : kCoilCases) {
            if (c.button != button)
                continue;
            list->setCurrentIndex(c.choice);
            QCOMPARE(list->currentIndex(), c.choice);
            click(button);
            const QString wire = QString::fromLatin1(c.wire);
            QVERIFY2(hex(m_peer->nextRequest()) == wire, c.name);
            QVERIFY2(commandLog().endsWith(wire + " \n"), c.name);
            sent += 8;
        }
        QCOMPARE(static_cast<qint64>(link().txCount()), sent);
        QVERIFY(m_peer->quiet(link()));
    }

    void coilFramesOnTheWire() {
        start();
        openPort();
        modbusMode();
        control<QComboBox>(1208)->setCurrentIndex(1);
        click(1207);
        QCOMPARE(hex(m_peer->nextRequest()), QStringLiteral("01 05 00 01 FF 00 DD FA"));
        control<QComboBox>(1208)->setCurrentIndex(0);
        click(1207);
        QCOMPARE(hex(m_peer->nextRequest()), QStringLiteral("01 05 00 01 00 00 9C 0A"));
        // CV/CC only ever asks.
        click(1229);
        QCOMPARE(hex(m_peer->nextRequest()), QStringLiteral("01 01 00 00 00 01 FD CA"));

        // The slave address is the RS485 ID at the moment of the click, 0 included.
        for (const char* id : {"17", "0"}) {
            auto* idEdit = controlAs<QLineEdit>(page(), kIdRs485Id);
            QTest::mouseClick(idEdit, Qt::LeftButton);
            idEdit->selectAll();
            QTest::keyClicks(idEdit, QString::fromLatin1(id));
            click(1229);
            const QByteArray frame = m_peer->nextRequest();
            QCOMPARE(static_cast<int>(static_cast<std::uint8_t>(frame[0])), QByteArray(id).toInt());
            QCOMPARE(frame, withCrc(frame.left(6)));
        }
        QVERIFY(m_peer->quiet(link()));
    }

    void writesUseTheSelectedOrder_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("data");
        QTest::newRow("DCBA") << 0 << "33 33 43 41";
        QTest::newRow("ABCD") << 1 << "41 43 33 33";
        QTest::newRow("CDAB") << 2 << "33 33 41 43";
        QTest::newRow("BADC") << 3 << "43 41 33 33";
    }
    void writesUseTheSelectedOrder() {
        QFETCH(int, order);
        QFETCH(QString, data);
        start();
        openPort();
        modbusMode();
        chooseOrder(order);
        armSetpoints(order);
        const QByteArray bytes = QByteArray::fromHex(data.toLatin1());
        const struct {
            int button;
            int edit;
            int address;
        } rows[] = {{1153, 1020, 0x04}, {1154, 1021, 0x06}, {1155, 1022, 0x08}, {1156, 1023, 0x0A}};
        for (const auto& row : rows) {
            edit(row.edit)->setText(QStringLiteral("12.2"));
            click(row.button);
            // The order is confirmed once, before the first write.
            if (row.address == 0x04)
                QVERIFY(nextAreSetpointReads());
            const QByteArray expected =
                withCrc(byteArray({0x01, 0x10, 0x00, row.address, 0x00, 0x02, 0x04}) + bytes);
            QCOMPARE(hex(m_peer->nextRequest()), hex(expected));
        }
        QCOMPARE(static_cast<qint64>(link().txCount()), 4 * 8 + 4 * 13);
        QVERIFY(m_peer->quiet(link()));
    }

    void writeSendsWhatTheEditHolds() {
        start();
        openPort();
        modbusMode();
        chooseOrder(1);
        armSetpoints(1);
        // Typed 75, then the click on the button leaves the edit first: 61.00 is sent.
        type(1020, QStringLiteral("75"));
        click(1153);
        QVERIFY(nextAreSetpointReads());
        QCOMPARE(m_peer->nextRequest().mid(7, 4), floatBytesBe(61.0f));
        QCOMPARE(edit(1020)->text(), QStringLiteral("61.00"));
        // A text that is no number counts as 0.
        edit(1021)->setText(QString());
        click(1154);
        QCOMPARE(m_peer->nextRequest().mid(7, 4), floatBytesBe(0.0f));
        QVERIFY(m_peer->quiet(link()));
    }

    // The shared table of read values, answered by the supply in order 1 (most significant byte
    // first); then replies that carry no value at all.
    void readsShowAcceptedValuesOnly_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line"); // empty: the display stays as it was
        for (const ReadCase& c : kReadCases) {
            QTest::newRow(c.name) << c.readButton << int(c.address)
                                  << holdingReply(1, floatBytesBe(c.value))
                                  << (c.line ? QString::fromStdU16String(
                                                   std::u16string(c.line->substr(2)))
                                             : QString());
        }
        const QByteArray twelve = holdingReply(1, floatBytesBe(12.0f));
        QTest::newRow("no answer") << 1157 << 0x00 << QByteArray() << "";
        QByteArray badCrc = twelve;
        badCrc[8] = char(badCrc[8] ^ 0x01);
        QTest::newRow("corrupted CRC") << 1157 << 0x00 << badCrc << "";
        QByteArray flipped = twelve;
        flipped[4] = char(flipped[4] ^ 0x10);
        QTest::newRow("corrupted data") << 1157 << 0x00 << flipped << "";
        QTest::newRow("other slave") << 1157 << 0x00 << holdingReply(2, floatBytesBe(12.0f)) << "";
        QTest::newRow("truncated to 7") << 1157 << 0x00 << twelve.left(7) << "";
        QTest::newRow("exception reply")
            << 1157 << 0x00 << withCrc(byteArray({0x01, 0x83, 0x02})) << "";
    }
    void readsShowAcceptedValuesOnly() {
        QFETCH(int, button);
        QFETCH(int, address);
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        start();
        openPort();
        modbusMode();
        chooseOrder(1);
        const QString description = display();
        QCOMPARE(description, QString::fromLatin1(kDescription12_2).arg(1).arg("41 43 33 33"));
        if (!reply.isEmpty())
            m_peer->arm(reply);
        click(button);
        QCOMPARE(m_peer->nextRequest(),
                 withCrc(byteArray({0x01, 0x03, 0x00, address, 0x00, 0x02})));
        waitForRead();
        QCOMPARE(display(), line.isEmpty() ? description : description + '\n' + line);
        QCOMPARE(QString::fromStdU16String(panel()->displayText()),
                 QString::fromStdU16String(panel()->orderText()) +
                     (line.isEmpty() ? QString() : QStringLiteral("\r\n") + line));
        QCOMPARE(static_cast<qint64>(link().txCount()), 8);
        // The reply reaches the receive display all the same.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<qint64>(link().rxCount()), reply.size(), 5000);
    }

    void readsDecodeInEachOrder_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("line");
        QTest::newRow("DCBA") << 0 << "33 33 43 41"
                              << "VSET1? 12.20";
        QTest::newRow("ABCD") << 1 << "41 43 33 33"
                              << "VSET1? 12.20";
        QTest::newRow("CDAB") << 2 << "33 33 41 43"
                              << "VSET1? 12.20";
        QTest::newRow("BADC") << 3 << "43 41 33 33"
                              << "VSET1? 12.20";
        // The bytes of 12.2 in order 0 read in order 1: about 4.2e-8, in range.
        QTest::newRow("DCBA bytes read as ABCD") << 1 << "33 33 43 41"
                                                 << "VSET1? 00.00";
    }
    void readsDecodeInEachOrder() {
        QFETCH(int, order);
        QFETCH(QString, data);
        QFETCH(QString, line);
        start();
        openPort();
        modbusMode();
        chooseOrder(order);
        const QString description = display();
        m_peer->arm(holdingReply(1, QByteArray::fromHex(data.toLatin1())));
        click(1159);
        QVERIFY(!m_peer->nextRequest().isEmpty());
        waitForRead();
        QCOMPARE(display(), description + '\n' + line);
    }

    // A read never holds the UI thread: events run during its wait, and a coil click made then
    // goes out at once, not after the read.
    void aClickDuringAReadGoesOutAtOnce() {
        start();
        openPort();
        modbusMode();
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(5);
        controlAs<QComboBox>(panel(), 1208)->setCurrentIndex(1); // "On"
        click(1157); // no reply armed: the read waits out its deadline
        QCOMPARE(m_peer->nextRequest(), withCrc(byteArray({0x01, 0x03, 0x00, 0x00, 0x00, 0x02})));
        click(1207);
        // Written by the click itself, whether or not the read still waits.
        QCOMPARE(m_w->exchanges().queued(), std::size_t{0});
        QCOMPARE(static_cast<qint64>(link().txCount()), 16);
        QCOMPARE(m_peer->nextRequest(), withCrc(byteArray({0x01, 0x05, 0x00, 0x01, 0xFF, 0x00})));
        waitForRead();
        QVERIFY2(ticks > 2, qPrintable(QString::number(ticks)));
        QCOMPARE(commandLog(),
                 QStringLiteral("01 03 00 00 00 02 C4 0B \n01 05 00 01 FF 00 DD FA \n"));
        QVERIFY(m_peer->quiet(link()));
    }

    // An ID edited in the settings file is read by its leading digits; one that is no address
    // in 0..247 is never sent to the bus: the operator is told instead.
    void storedIdsAreCheckedBeforeSending_data() {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("slave"); // -1: refused
        QTest::newRow("12abc") << QByteArray("12abc") << 12;
        QTest::newRow("1.5") << QByteArray("1.5") << 1;
        QTest::newRow("abc") << QByteArray("abc") << -1;
        QTest::newRow("300") << QByteArray("300") << -1;
        QTest::newRow("huge") << QByteArray("99999999999") << -1;
    }
    void storedIdsAreCheckedBeforeSending() {
        QFETCH(QByteArray, id);
        QFETCH(int, slave);
        start("[SETVAL]\r\nVSET=12.2\r\nISET=1.5\r\nOVP=40\r\nOCP=3\r\n[MODBUS]\r\nID=" + id +
              "\r\nFLOATID=0\r\n");
        openPort();
        modbusMode();
        m_boxes.reset(); // this test answers the boxes itself
        BoxWatcher boxes;
        if (slave >= 0)
            armSetpoints(kOrderDCBA, slave);
        for (int button : {1207, 1153, 1157}) {
            click(button);
            waitForRead();
        }
        if (slave < 0) {
            QCOMPARE(boxes.texts,
                     QStringList(3, QStringLiteral("Invalid ModBus RS485_ID! Use 0 to 247.")));
            QCOMPARE(commandLog(), QString());
            QVERIFY(m_peer->quiet(link()));
            return;
        }
        QVERIFY(boxes.texts.isEmpty());
        // The write's byte order is confirmed first, by four reads from the same slave.
        for (int fn : {0x05, 0x03, 0x03, 0x03, 0x03, 0x10, 0x03}) {
            const QByteArray request = m_peer->nextRequest();
            QCOMPARE(request.size() >= 2 ? int(std::uint8_t(request[0])) : -1, slave);
            QCOMPARE(int(std::uint8_t(request[1])), fn);
        }
    }

    void secondReadReplacesTheFirst() {
        start();
        openPort();
        modbusMode();
        const QString description = display();
        m_peer->arm(holdingReply(1, byteArray({0x00, 0x00, 0x40, 0x41}))); // 12.0 in order 0
        click(1157);
        waitForRead();
        QCOMPARE(display(), description + QStringLiteral("\nVOUT1? 12.00"));
        // The page has shown the reply before the operator's next click is handled.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<qint64>(link().rxCount()), 9, 5000);
        m_peer->arm(holdingReply(1, byteArray({0x00, 0x00, 0x20, 0x40}))); // 2.5
        click(1158);
        waitForRead();
        QCOMPARE(display(), description + QStringLiteral("\nIOUT1? 2.500"));
        QCOMPARE(panel()->displayText(), panel()->orderText() + u"\r\nIOUT1? 2.500");
        // A refused read after them keeps the last line.
        click(1162);
        waitForRead();
        QCOMPARE(display(), description + QStringLiteral("\nIOUT1? 2.500"));
        QCOMPARE(m_peer->nextRequest().size(), 8);
        QCOMPARE(m_peer->nextRequest().size(), 8);
        QCOMPARE(m_peer->nextRequest().size(), 8);
        QVERIFY(m_peer->quiet(link()));
    }

    void radioButtonsDescribeTheVoltageValue() {
        start();
        modbusMode();
        edit(1020)->setText(QStringLiteral("12.2"));
        chooseOrder(2);
        QVERIFY(control<QRadioButton>(1211)->isChecked());
        QVERIFY(!control<QRadioButton>(1209)->isChecked());
        QCOMPARE(display(), QString::fromLatin1(kDescription12_2).arg(2).arg("33 33 41 43"));
        QCOMPARE(panel()->displayText(),
                 u"float 12.20(HEX:0x41433333 =>A=41,B=43,C=33,D=33)\r\n =>(2) 33 33 41 43");
        edit(1020)->setText(QStringLiteral("1"));
        chooseOrder(3);
        QCOMPARE(display(),
                 QStringLiteral("float 1.00(HEX:0x3F800000 =>A=3F,B=80,C=00,D=00)\n =>(3) 80 3F "
                                "00 00"));
        // The arrow keys move the choice as a click does.
        QTest::keyClick(control<QRadioButton>(1234), Qt::Key_Left);
        QCOMPARE(m_w->commandSetState().floatOrder(), 2);
        QVERIFY(display().endsWith(QStringLiteral("=>(2) 00 00 3F 80")));
    }

    void leavingAnEditCutsAndCopiesIt_data() {
        QTest::addColumn<int>("panelEdit");
        QTest::addColumn<int>("mainEditId");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("voltage 75") << 1020 << 1025 << "75"
                                    << "61.00";
        QTest::newRow("voltage 61 stays") << 1020 << 1025 << "61"
                                          << "61";
        QTest::newRow("voltage 12.5 stays") << 1020 << 1025 << "12.5"
                                            << "12.5";
        QTest::newRow("current 10.5") << 1021 << 1026 << "10.5"
                                      << "10.000";
        QTest::newRow("current 10 stays") << 1021 << 1026 << "10"
                                          << "10";
        QTest::newRow("over-voltage 70") << 1022 << 1027 << "70"
                                         << "61.00";
        QTest::newRow("over-current 12") << 1023 << 1028 << "12"
                                         << "10.000";
        QTest::newRow("empty stays empty") << 1023 << 1028 << ""
                                           << "";
    }
    void leavingAnEditCutsAndCopiesIt() {
        QFETCH(int, panelEdit);
        QFETCH(int, mainEditId);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        start();
        modbusMode();
        type(panelEdit, typed);
        if (typed.isEmpty())
            QTest::keyClick(edit(panelEdit), Qt::Key_Delete);
        QVERIFY(mainEdit(mainEditId)->text() != result); // copied only on leaving
        leave(panelEdit);
        QCOMPARE(edit(panelEdit)->text(), result);
        QCOMPARE(mainEdit(mainEditId)->text(), result);
        // Saved with the main window's edits.
        QVERIFY(m_w->close());
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const char* keys[] = {"VSET", "ISET", "OVP", "OCP"};
        QVERIFY(file.readAll().contains(QByteArray(keys[panelEdit - 1020]) + '=' +
                                        result.toLatin1() + "\r\n"));
    }

    void showAndHideRefreshTheEdits() {
        start();
        modbusMode();
        edit(1021)->setText(QStringLiteral("9.9")); // not left: not copied
        auto* box = controlAs<QCheckBox>(page(), kIdModbusMode);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(panel()->isHidden());
        QCOMPARE(edit(1021)->text(), QStringLiteral("2.10"));
        mainEdit(1025)->setText(QStringLiteral("7.5"));
        mainEdit(1028)->setText(QStringLiteral("1.234"));
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(edit(1020)->text(), QStringLiteral("7.5"));
        QCOMPARE(edit(1023)->text(), QStringLiteral("1.234"));
        // The description follows the voltage edit's new value.
        QVERIFY(display().startsWith(QStringLiteral("float 7.50(HEX:0x40F00000")));
    }

    void storedOrderMarkedWhenFirstShown_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("radio"); // 0: none
        QTest::newRow("3") << 3 << 1234;
        QTest::newRow("2") << 2 << 1211;
        QTest::newRow("7 from an edited file") << 7 << 0;
        QTest::newRow("-1 from an edited file") << -1 << 0;
    }
    void storedOrderMarkedWhenFirstShown() {
        QFETCH(int, stored);
        QFETCH(int, radio);
        start("[SETVAL]\r\nVSET=12.2\r\nISET=1.5\r\nOVP=40\r\nOCP=3\r\n[MODBUS]\r\nID=05\r\n"
              "FLOATID=" +
              QByteArray::number(stored) + "\r\n");
        QCOMPARE(m_w->commandSetState().floatOrder(), stored);
        QVERIFY(display().isEmpty()); // nothing until the panel is shown
        openPort();
        modbusMode();
        for (int id : {1209, 1210, 1211, 1234})
            QCOMPARE(control<QRadioButton>(id)->isChecked(), id == radio);
        QCOMPARE(edit(1021)->text(), QStringLiteral("1.5"));

        if (radio != 0) {
            QVERIFY(display().startsWith(QStringLiteral("float 12.20(HEX:0x41433333")));
            QVERIFY(display().contains(QStringLiteral(" =>(%1) ").arg(stored)));
        } else {
            // No layout for this order: no description, no write, no read shown.
            QVERIFY(display().isEmpty());
            click(1153);
            m_peer->arm(holdingReply(5, byteArray({0x41, 0x40, 0x00, 0x00})));
            click(1157);
            QCOMPARE(hex(m_peer->nextRequest()), hex(withCrc(byteArray({5, 3, 0, 0, 0, 2}))));
            QVERIFY(display().isEmpty());
            QVERIFY(m_peer->quiet(link()));
        }
        // The order is saved as it stands, with the ID text.
        QVERIFY(m_w->close());
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith(
            "[MODBUS]\r\nID=05\r\nFLOATID=" + QByteArray::number(stored) + "\r\n"));
    }

    void chosenOrderSurvivesARestart() {
        start();
        modbusMode();
        chooseOrder(2);
        QVERIFY(m_w->close());
        m_w.reset();
        start();
        QCOMPARE(m_w->commandSetState().floatOrder(), 2);
        modbusMode();
        QVERIFY(control<QRadioButton>(1211)->isChecked());
    }

    // psu-sim keeps its floats in DCBA; the operator picks CDAB, in which 0.19 V would set
    // 47.59 V. The write is refused with a warning naming the supply's order and nothing of it is
    // logged or sent; in the supply's order it goes out after the confirming reads, once per
    // session (again after the port is closed and opened).
    void aWriteInAnotherOrderThanTheSupplysIsRefused() {
        const std::string log = tempPath("panel-order-sim.log");
        SimProcess sim;
        QVERIFY(sim.start({"--float-order", "0", "--log", log}));
        start();
        controlAs<QComboBox>(page(), kIdPortList)->setEditText(QString::fromStdString(sim.port()));
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QVERIFY(link().isOpen());
        // The state read that follows the open goes first; what the panel sends comes after it.
        const auto stateRead = [&log, this] {
            const bool ended = QTest::qWaitFor(
                [&] { return !m_w->supplyStateRow().text().endsWith(QStringLiteral("...")); },
                10000);
            return ended ? loggedBytes(readSimLog(log), true).size() : std::string::npos;
        };
        std::size_t skip = stateRead();
        QVERIFY(skip != std::string::npos);
        modbusMode();
        m_boxes.reset(); // this test answers the boxes itself
        BoxWatcher boxes;
        chooseOrder(2);
        type(1020, QStringLiteral("0.19"));
        click(1153);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), qsizetype(1), 5000);
        QCOMPARE(boxes.texts[0],
                 QStringLiteral("Nothing was written: the setpoints do not read as the supply's "
                                "values in byte order 2 (CDAB); the supply appears to use 0 "
                                "(DCBA)."));
        QCOMPARE(commandLog(), QString());

        QByteArray reads;
        for (const QByteArray& read : setpointReads())
            reads += read;
        // 0.19 is 3E428F5CH.
        const QByteArray write =
            withCrc(byteArray({0x01, 0x10, 0x00, 0x04, 0x00, 0x02, 0x04, 0x5C, 0x8F, 0x42, 0x3E}));
        // What the supply received, once it is as long as expected (the panel's exchanges run on
        // this thread: the wait lets events through).
        const auto received = [&log, &skip](const QByteArray& expected) {
            std::string bytes;
            (void)QTest::qWaitFor(
                [&] {
                    bytes = loggedBytes(readSimLog(log), true).substr(skip);
                    return bytes.size() >= std::size_t(expected.size());
                },
                5000);
            return hex(QByteArray(bytes.data(), qsizetype(bytes.size())));
        };
        QCOMPARE(received(reads), hex(reads));

        chooseOrder(0);
        click(1153);
        QCOMPARE(received(reads + reads + write), hex(reads + reads + write));
        click(1153);
        QCOMPARE(received(reads + reads + write + write), hex(reads + reads + write + write));
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QTest::mouseClick(controlAs<QPushButton>(page(), kIdOpenClose), Qt::LeftButton);
        QVERIFY(link().isOpen());
        skip = stateRead();
        QVERIFY(skip != std::string::npos);
        click(1153);
        // A new session confirms the order again.
        QCOMPARE(received(reads + write), hex(reads + write));
        QCOMPARE(boxes.texts.size(), qsizetype(1));
        QCOMPARE(commandLog().count(hex(write) + QStringLiteral(" \n")), 3);
        sim.stop();
    }

    void portClosedLogsOnly() {
        start();
        modbusMode();
        click(1207);
        click(1153);
        click(1157);
        const QStringList lines = commandLog().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("01 05 00 01 00 00 9C 0A "));
        QCOMPARE(lines[1].count(' '), 13);
        QCOMPARE(lines[2], QStringLiteral("01 03 00 00 00 02 C4 0B "));
        QCOMPARE(static_cast<qint64>(link().txCount()), 0);
        QVERIFY(display().startsWith(QStringLiteral("float 12.20")));
        QVERIFY(!display().contains(QStringLiteral("VOUT1?")));
    }

    void enterAndEscapeDoNothing() {
        start();
        modbusMode();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            type(1020, QStringLiteral("3"));
            QTest::keyClick(edit(1020), Qt::Key(key));
            QTest::keyClick(control<QComboBox>(1208), Qt::Key(key));
            QVERIFY(m_w->isVisible());
            QVERIFY(panel()->isVisible());
        }
    }
};

QTEST_MAIN(ModbusPanelTest)
#include "modbus_panel_test.moc"
