// The terminal page on a real pseudo-terminal: the test holds the master end, the page opens the
// slave by its path, as an operator would type it into the port box.

#include "core/link/holding_read.h"
#include "core/protocol/modbus_crc.h"
#include "core/protocol/modbus_frame.h"
#include "panels/terminal_text.h"
#include "support/loopback_peer.h"
#include "support/message_boxes.h"
#include "support/pty.h"
#include "support/ui_link.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/terminal_page.h"
#include "ui/widgets/line_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The shared pty helper with QByteArray in and out.
QByteArray readPty(const Pty& pty, int n, int timeoutMs = 5000) {
    return QByteArray::fromStdString(
        pty.read(static_cast<std::size_t>(n), std::chrono::milliseconds(timeoutMs)));
}
bool writePty(const Pty& pty, const QByteArray& bytes) {
    return pty.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString fullwidth(const char* ascii) {
    return QString::fromUtf8(ascii).replace(u'!', QChar(0xFF01));
}

} // namespace

class TerminalPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<UiLink> m_link;
    std::unique_ptr<TerminalPage> m_page;

    template <class W> W* control(int id) { return controlAs<W>(m_page.get(), id); }
    // The receive display reads like an edit: its text, paragraphs and characters.
    LineView* receiveDisplay() { return control<LineView>(kIdReceiveDisplay); }
    QPlainTextEdit* commandLog() { return control<QPlainTextEdit>(kIdCommandLog); }
    QPlainTextEdit* sendEdit() { return control<QPlainTextEdit>(kIdSendEdit); }
    QString status(int part) {
        return m_page->findChild<QLabel*>(QStringLiteral("statusPart%1").arg(part))->text();
    }
    void click(int id) { QTest::mouseClick(control<QAbstractButton>(id), Qt::LeftButton); }

    void selectPort(const QString& path) {
        auto* list = control<QComboBox>(kIdPortList);
        list->lineEdit()->clear();
        QTest::keyClicks(list->lineEdit(), path);
    }
    bool openPty() {
        selectPort(QString::fromStdString(m_pty->path()));
        click(kIdOpenClose);
        return m_link->link.isOpen();
    }
    // Writes one block into the line and waits until the page has handled all of it.
    bool deliver(const QByteArray& bytes) {
        const std::int64_t before = static_cast<qint64>(m_link->link.rxCount());
        if (!writePty(*m_pty, bytes))
            return false;
        return QTest::qWaitFor(
            [&] {
                return static_cast<qint64>(m_link->link.rxCount()) == before + bytes.size() &&
                       m_page->displayUpToDate();
            },
            5000);
    }
    // Types key by key; "\n" is the Enter key.
    void typeIntoSendEdit(const QString& typed) {
        sendEdit()->setFocus();
        const QStringList lines = typed.split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(sendEdit(), Qt::Key_Return);
            QTest::keyClicks(sendEdit(), lines[i]);
        }
    }
    // Proves that nothing was written before: the next byte on the line is this marker.
    bool lineIsQuiet() {
        const std::uint8_t marker = 0x5A;
        m_link->link.send({&marker, 1});
        return readPty(*m_pty, 1) == QByteArray(1, 'Z');
    }

private slots:
    void init() {
        m_pty = std::make_unique<Pty>();
        QVERIFY(m_pty->ok());
        m_link = std::make_unique<UiLink>();
        m_page = std::make_unique<TerminalPage>(m_link->link, m_link->channel, m_link->commandSet);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanup() {
        m_page.reset();
        m_link.reset();
        m_pty.reset();
    }

    void initialState() {
        QCOMPARE(status(0), QStringLiteral("TX:0 "));
        QCOMPARE(status(1), QStringLiteral("RX:0 "));
        QCOMPARE(status(2), QString());
        auto* baud = control<QComboBox>(kIdBaudList);
        QStringList rates;
        for (int i = 0; i < baud->count(); ++i)
            rates << baud->itemText(i);
        QCOMPARE(rates, (QStringList{"9600", "19200", "38400", "57600", "115200"}));
        QCOMPARE(baud->currentText(), QStringLiteral("9600"));
        auto* ports = control<QComboBox>(kIdPortList);
        QVERIFY(ports->isEditable());
        QCOMPARE(ports->itemText(ports->count() - 1), QStringLiteral("Refresh"));
        QCOMPARE(ports->currentIndex(), 0);
        QCOMPARE(control<QLineEdit>(kIdRs485Id)->text(), QStringLiteral("01"));
        QCOMPARE(m_link->commandSet.slave(), std::nullopt);
        QCOMPARE(control<QPushButton>(kIdOpenClose)->text(), QStringLiteral("Open SerialPort"));
    }

    // Linux device paths fit the port box, and a port given on the command line is put into it.
    void portBoxShowsWholePaths() {
        auto* ports = control<QComboBox>(kIdPortList);
        const QStyleOptionComboBox option = [&] {
            QStyleOptionComboBox o;
            o.initFrom(ports);
            o.editable = ports->isEditable();
            return o;
        }();
        const QRect field = ports->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, ports);
        QVERIFY2(ports->fontMetrics().horizontalAdvance(QStringLiteral("/dev/ttyUSB0")) <=
                     field.width(),
                 qPrintable(QString::number(field.width())));
        m_page->choosePort(QStringLiteral("/dev/pts/77"));
        QCOMPARE(ports->currentText(), QStringLiteral("/dev/pts/77"));
        QCOMPARE(ports->toolTip(), QStringLiteral("/dev/pts/77"));
    }

    void refreshRescansAndSelectsFirst() {
        auto* ports = control<QComboBox>(kIdPortList);
        selectPort(QStringLiteral("/dev/typed"));
        const int last = ports->count() - 1;
        ports->setCurrentIndex(last);
        emit ports->activated(last);
        QCOMPARE(ports->currentIndex(), 0);
        QCOMPARE(ports->itemText(ports->count() - 1), QStringLiteral("Refresh"));
        QVERIFY(!ports->itemText(0).isEmpty());
        for (int i = 0; i + 1 < ports->count(); ++i)
            QVERIFY2(ports->itemText(i).startsWith(QStringLiteral("/dev/tty")),
                     qPrintable(ports->itemText(i)));
    }

    void openAndCloseOnPty() {
        auto* button = control<QPushButton>(kIdOpenClose);
        auto* ports = control<QComboBox>(kIdPortList);
        auto* baud = control<QComboBox>(kIdBaudList);
        baud->setCurrentIndex(4);
        QVERIFY(openPty());
        QCOMPARE(button->text(), QStringLiteral("Close SerialPort"));
        QVERIFY(!ports->isEnabled());
        QVERIFY(!baud->isEnabled());
        termios t{};
        QCOMPARE(tcgetattr(m_pty->slave(), &t), 0);
        QCOMPARE(cfgetospeed(&t), static_cast<speed_t>(B115200));

        QVERIFY(deliver("ping\r\n"));
        const std::uint8_t hello[] = {'h', 'i'};
        QVERIFY(m_link->link.send(hello));
        QCOMPARE(readPty(*m_pty, 2), QByteArray("hi"));

        click(kIdOpenClose);
        QVERIFY(!m_link->link.isOpen());
        QCOMPARE(button->text(), QStringLiteral("Open SerialPort"));
        QVERIFY(ports->isEnabled());
        QVERIFY(baud->isEnabled());

        // Reopening the same line works at once and delivers again.
        QVERIFY(openPty());
        QVERIFY(deliver("again"));
        QCOMPARE(receiveDisplay()->toPlainText(), QStringLiteral("ping\nagain"));
    }

    void messages_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("openFirst");
        QTest::addColumn<int>("action"); // 0: Open/Close button, 1: Send button
        QTest::addColumn<QString>("message");
        QTest::newRow("empty port box")
            << QString() << false << 0 << fullwidth("Not Found SerialPort!");
        QTest::newRow("missing device") << QStringLiteral("/dev/tavrin-no-such-port") << false << 0
                                        << fullwidth("Open Port Failed!\r\nOr it has been used!");
        // A port over the network adds why it failed, which the operator can act on.
        const QString refusing = QStringLiteral("socket://127.0.0.1:%1").arg(freeLoopbackPort());
        QTest::newRow("network port refused")
            << refusing << false << 0
            << fullwidth("Open Port Failed!\r\nOr it has been used!") +
                   QStringLiteral("\r\nconnection refused");
        QTest::newRow("network port malformed")
            << QStringLiteral("rfc2217://bench:0") << false << 0
            << fullwidth("Open Port Failed!\r\nOr it has been used!") +
                   QStringLiteral("\r\nnot a network port name (socket://HOST:PORT or "
                                  "rfc2217://HOST:PORT)");
        QTest::newRow("Refresh entry selected")
            << QStringLiteral("<Refresh>") << false << 0
            << fullwidth("Open Port Failed!\r\nOr it has been used!");
        QTest::newRow("send, never opened")
            << QString() << false << 1 << QStringLiteral("SerialPort not Opened!");
        QTest::newRow("send, opened and closed")
            << QString() << true << 1 << QStringLiteral("SerialPort not Opened!");
    }
    void messages() {
        QFETCH(QString, port);
        QFETCH(bool, openFirst);
        QFETCH(int, action);
        QFETCH(QString, message);
        if (openFirst) {
            QVERIFY(openPty());
            click(kIdOpenClose);
            QVERIFY(!m_link->link.isOpen());
        }
        if (port == QStringLiteral("<Refresh>")) {
            auto* list = control<QComboBox>(kIdPortList);
            list->setCurrentIndex(list->count() - 1);
        } else {
            selectPort(port);
        }
        QTest::keyClicks(sendEdit(), QStringLiteral("VSET1:1.00"));
        BoxWatcher boxes;
        click(action == 0 ? kIdOpenClose : kIdSend);
        // A port over the network reports when its connect has ended.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 15000);
        QVERIFY(!m_page->opening());
        QCOMPARE(boxes.texts.value(0), message);
        QVERIFY(!m_link->link.isOpen());
        QCOMPARE(control<QPushButton>(kIdOpenClose)->text(), QStringLiteral("Open SerialPort"));
        QVERIFY(control<QComboBox>(kIdPortList)->isEnabled());
        QCOMPARE(static_cast<qint64>(m_link->link.txCount()), 0);
        QCOMPARE(status(0), QStringLiteral("TX:0 "));
    }

    // Each row: the display mode, the blocks as they arrive, then what the receive display
    // shows and what it shows after "Receive as Hex" has been clicked (re-rendered from the
    // text the page holds).
    void receive_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<QByteArray>>("blocks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("afterToggle");
        using L = QList<QByteArray>;
        QTest::newRow("text, CR LF is one break") << "text" << L{"OK\r\n", "OK"} << "OK\nOK"
                                                  << "4F 4B 0D \n0A 4F 4B ";
        QTest::newRow("text, CR LF split over two blocks")
            << "text" << L{"AB\r", "\nCD"} << "AB\nCD"
            << "41 42 0D \n0A 43 44 ";
        QTest::newRow("text, zero byte ends the text of a block")
            << "text" << L{QByteArray("AB\0CD\r\n", 7), "E"} << "ABE"
            << "41 42 45 ";
        QTest::newRow("text, empty line shown live") << "text" << L{"A\r\n\r\nB"} << "A\n\nB"
                                                     << "41 0D \n0A 0D 0A 42 ";
        QTest::newRow("hex, O K CR LF: the LF opens the next line")
            << "hex" << L{"OK\r\n"} << "4F 4B 0D \n"
            << "OK\n";
        QTest::newRow("hex, LF pending shown with the next line")
            << "hex" << L{"OK\r\n", "X\n"} << "4F 4B 0D \n0A 58 0A \n"
            << "OK\nX\n";
        QTest::newRow("hex, lone LF shows at once") << "hex" << L{"\n"} << "0A \n"
                                                    << "\n";
        QTest::newRow("hex, no line end stays pending") << "hex" << L{"AB"} << ""
                                                        << "AB";
        QTest::newRow("hex, zero byte shown in hex")
            << "hex" << L{QByteArray("A\0B\n", 4)} << "41 00 42 0A \n"
            << "A";
        QTest::newRow("modbus, one line per block")
            << "modbus" << L{QByteArray("\x01\x03\x04", 3), QByteArray("\x00\x0D", 2)}
            << "01 03 04 \n00 0D \n"
            << "";
    }
    void receive() {
        QFETCH(QString, mode);
        QFETCH(QList<QByteArray>, blocks);
        QFETCH(QString, shown);
        QFETCH(QString, afterToggle);
        if (mode == "hex")
            click(kIdReceiveHex);
        if (mode == "modbus")
            click(kIdModbusMode);
        QVERIFY(openPty());
        qint64 total = 0;
        for (const QByteArray& block : blocks) {
            QVERIFY(deliver(block));
            total += block.size();
        }
        QCOMPARE(receiveDisplay()->toPlainText(), shown);
        QCOMPARE(static_cast<qint64>(m_link->link.rxCount()), total);
        QCOMPARE(status(1), QStringLiteral("RX:%1").arg(total));
        if (mode == "modbus") {
            QVERIFY(!control<QCheckBox>(kIdReceiveHex)->isEnabled());
            return;
        }
        click(kIdReceiveHex);
        QCOMPARE(receiveDisplay()->toPlainText(), afterToggle);
    }

    void countersAndClearCount() {
        QVERIFY(openPty());
        QVERIFY(deliver(QByteArray("\x00\x01\x02", 3)));
        QVERIFY(deliver("abcd"));
        QTest::keyClicks(sendEdit(), QStringLiteral("xyz"));
        click(kIdSend);
        click(kIdSend);
        QCOMPARE(readPty(*m_pty, 6), QByteArray("xyzxyz"));
        QCOMPARE(status(0), QStringLiteral("TX:6"));
        QCOMPARE(status(1), QStringLiteral("RX:7"));
        click(kIdClearCount);
        QCOMPARE(status(0), QStringLiteral("TX:0"));
        QCOMPARE(status(1), QStringLiteral("RX:0"));
        QCOMPARE(static_cast<qint64>(m_link->link.txCount()), 0);
        QCOMPARE(static_cast<qint64>(m_link->link.rxCount()), 0);
        QVERIFY(deliver("q"));
        QCOMPARE(status(1), QStringLiteral("RX:1"));
    }

    void send_data() {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("typed");  // typed key by key; "\n" is the Enter key
        QTest::addColumn<QString>("pasted"); // put into the box through the clipboard
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("text") << false << "VSET1:12.00"
                              << "" << QByteArray("VSET1:12.00");
        QTest::newRow("text, Enter is CR LF") << false << "A\nB"
                                              << "" << QByteArray("A\r\nB");
        QTest::newRow("text, code page")
            << false << "" << QString::fromUtf8("\u20AC\u00E9") << QByteArray("\x80\xE9");
        QTest::newRow("text, empty sends nothing") << false << ""
                                                   << "" << QByteArray();
        QTest::newRow("hex 1 2 3") << true << "1 2 3"
                                   << "" << QByteArray("\x12\x30");
        QTest::newRow("hex 01 06 0a") << true << "01 06 0a"
                                      << "" << QByteArray("\x01\x06\x0A");
        QTest::newRow("hex, only spaces") << true << "   "
                                          << "" << QByteArray();
        QTest::newRow("hex, pasted line breaks") << true << ""
                                                 << "01\n02" << QByteArray("\x01\x02");
        QTest::newRow("hex, pasted non-hex character") << true << ""
                                                       << "01 0g" << QByteArray();
        QTest::newRow("hex, pasted comma") << true << ""
                                           << "01,02" << QByteArray();
    }
    void send() {
        QFETCH(bool, hex);
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QByteArray, sent);
        QVERIFY(openPty());
        if (hex)
            click(kIdSendHex);
        typeIntoSendEdit(typed);
        if (!pasted.isEmpty()) {
            QApplication::clipboard()->setText(pasted);
            QTest::keyClick(sendEdit(), Qt::Key_V, Qt::ControlModifier);
        }
        click(kIdSend);
        if (sent.isEmpty()) {
            QVERIFY(lineIsQuiet());
            QCOMPARE(static_cast<qint64>(m_link->link.txCount()), 1);
            return;
        }
        QCOMPARE(readPty(*m_pty, sent.size()), sent);
        QCOMPARE(static_cast<qint64>(m_link->link.txCount()), sent.size());
        QCOMPARE(status(0), QStringLiteral("TX:%1").arg(sent.size()));
        QVERIFY(lineIsQuiet());
    }

    void emptyTextSendRewritesTxPart() {
        QVERIFY(openPty());
        click(kIdSend);
        QCOMPARE(status(0), QStringLiteral("TX:0"));
        QVERIFY(lineIsQuiet());
    }

    void hexSendKeyboardFilter() {
        click(kIdSendHex);
        sendEdit()->setFocus();
        QTest::keyClicks(sendEdit(), QStringLiteral("0aFg z9-"));
        QTest::keyClick(sendEdit(), Qt::Key_Return);
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("0aF 9"));
        QTest::keyClick(sendEdit(), Qt::Key_Backspace);
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("0aF "));
        // Ctrl shortcuts still work: select all, then type over it.
        QTest::keyClick(sendEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(sendEdit(), QStringLiteral("B"));
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("B"));
        // Text mode again: every character and Enter are taken.
        click(kIdSendHex);
        sendEdit()->clear();
        QTest::keyClicks(sendEdit(), QStringLiteral("g-"));
        QTest::keyClick(sendEdit(), Qt::Key_Return);
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("g-\n"));
    }

    // Enter presses the focused button, as Space does; Enter and Escape never close the window
    // the page is in; Enter starts a line in the send box.
    void enterAndEscapeNeverLeaveThePage() {
        QDialog host;
        m_page->setParent(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy rejected(&host, &QDialog::rejected);
        QSignalSpy accepted(&host, &QDialog::accepted);
        selectPort(QString::fromStdString(m_pty->path()));
        auto* open = control<QPushButton>(kIdOpenClose);
        for (QWidget* w :
             {static_cast<QWidget*>(open), static_cast<QWidget*>(control<QLineEdit>(kIdRs485Id)),
              static_cast<QWidget*>(sendEdit())}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Escape);
            QTest::keyClick(w, Qt::Key_Return);
        }
        QVERIFY(host.isVisible());
        QCOMPARE(rejected.count(), 0);
        QCOMPARE(accepted.count(), 0);
        QVERIFY(m_link->link.isOpen()); // Enter on the focused Open button pressed it
        QCOMPARE(open->text(), QStringLiteral("Close SerialPort"));
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("\n"));
        // Keypad Enter too, and once per key press.
        open->setFocus();
        QTest::keyClick(open, Qt::Key_Enter);
        QVERIFY(!m_link->link.isOpen());
        m_page->setParent(nullptr);
    }

    void modbusModeSwitch() {
        QSignalSpy panel(m_page.get(), &TerminalPage::modeRequested);
        auto* id = control<QLineEdit>(kIdRs485Id);
        id->clear();
        QTest::keyClicks(id, QStringLiteral("05"));
        QTest::keyClicks(sendEdit(), QStringLiteral("pending"));
        m_link->channel.logCommand(u"OUT1\n");
        click(kIdModbusMode);
        QCOMPARE(m_link->commandSet.slave(), std::optional<std::uint8_t>(5));
        QCOMPARE(m_link->commandSet.mode(), CommandMode::Modbus);
        QCOMPARE(panel.count(), 1);
        QCOMPARE(panel.at(0).at(0).value<CommandMode>(), CommandMode::Modbus);
        for (int box : {kIdReceiveHex, kIdCommandHex, kIdSendHex}) {
            QVERIFY(control<QCheckBox>(box)->isChecked());
            QVERIFY(!control<QCheckBox>(box)->isEnabled());
        }
        QVERIFY(sendEdit()->toPlainText().isEmpty());
        QVERIFY(commandLog()->toPlainText().isEmpty());
        // Sends from the send box are hex, typed hex only.
        QTest::keyClicks(sendEdit(), QStringLiteral("01 03 xy"));
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("01 03 "));

        // Editing the ID sets it again when the edit loses the focus, and says so once.
        QSignalSpy changed(m_page.get(), &TerminalPage::rs485IdChanged);
        id->setFocus();
        id->selectAll();
        QTest::keyClicks(id, QStringLiteral("1a7"));
        QCOMPARE(id->text(), QStringLiteral("17"));
        sendEdit()->setFocus();
        QTRY_COMPARE(m_link->commandSet.slave(), std::optional<std::uint8_t>(17));
        QCOMPARE(changed.count(), 1);
        // Left again unchanged: no change to tell.
        id->setFocus();
        sendEdit()->setFocus();
        QTRY_VERIFY(sendEdit()->hasFocus());
        QCOMPARE(changed.count(), 1);

        click(kIdModbusMode);
        QCOMPARE(m_link->commandSet.slave(), std::nullopt);
        QCOMPARE(m_link->commandSet.mode(), CommandMode::Text);
        QCOMPARE(panel.count(), 2);
        QCOMPARE(panel.at(1).at(0).value<CommandMode>(), CommandMode::Text);
        for (int box : {kIdReceiveHex, kIdCommandHex, kIdSendHex}) {
            QVERIFY(!control<QCheckBox>(box)->isChecked());
            QVERIFY(control<QCheckBox>(box)->isEnabled());
        }
        // The ID is read when the edit loses the focus whatever the mode; an empty one is no
        // address, never the broadcast address 0.
        id->setFocus();
        id->setText(QStringLiteral("09"));
        sendEdit()->setFocus();
        QTRY_COMPARE(m_link->commandSet.slave(), std::optional<std::uint8_t>(9));
        id->setFocus();
        id->clear();
        sendEdit()->setFocus();
        QTRY_VERIFY(sendEdit()->hasFocus());
        QCOMPARE(m_link->commandSet.slave(), std::nullopt);
    }

    // A Modbus read never holds the UI thread: the page shows the reply as it comes, and the read
    // takes it from the ring. The read's deadline is held from its write on, so only its reply
    // can end it.
    void modbusReadThroughThePage() {
        auto* id = control<QLineEdit>(kIdRs485Id);
        id->clear();
        QTest::keyClicks(id, QStringLiteral("05"));
        click(kIdModbusMode);
        QVERIFY(openPty());
        QByteArray reply("\x05\x03\x04\x41\x43\x33\x33", 7);
        const std::uint16_t crc = modbusCrc16(
            reinterpret_cast<const std::uint8_t*>(reply.constData()), static_cast<std::size_t>(7));
        reply.append(static_cast<char>(crc & 0xFF)).append(static_cast<char>(crc >> 8));
        std::optional<FloatBytes> value;
        bool ended = false;
        Exchange read = ringHoldingReadExchange(m_link->link, m_link->commandSet.slave().value(),
                                                0x0000, [&](std::optional<FloatBytes> data) {
                                                    value = data;
                                                    ended = true;
                                                });
        read.beforeSend = [this, emptyRing = std::move(read.beforeSend)] {
            m_link->deadlines.held = true;
            emptyRing();
        };
        m_link->channel.logFrame(read.request);
        // As the Modbus panel's Read button does.
        QVERIFY(m_link->exchanges.submitOperator(std::move(read)));
        // The first read after the open waits for a quiet line.
        QTRY_COMPARE(static_cast<qint64>(m_link->link.txCount()), 8);
        QCOMPARE(readPty(*m_pty, 8), QByteArray("\x05\x03\x00\x00\x00\x02\xC5\x8F", 8));
        QVERIFY(writePty(*m_pty, reply));
        QTRY_VERIFY(ended);
        QVERIFY(value.has_value());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(value->data()), 4),
                 QByteArray("\x41\x43\x33\x33"));
        QCOMPARE(commandLog()->toPlainText(), QStringLiteral("05 03 00 00 00 02 C5 8F \n"));
        QCOMPARE(static_cast<qint64>(m_link->link.txCount()), 8);
        QTRY_COMPARE(static_cast<qint64>(m_link->link.rxCount()), 9);
        QCOMPARE(receiveDisplay()->toPlainText().remove(u'\n'),
                 QString::fromLatin1(reply.toHex(' ').toUpper() + ' '));
    }

    void commandLogRendering_data() {
        QTest::addColumn<bool>("hexFirst");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("afterToggle");
        QTest::newRow("text, then hex")
            << false << "VSET1:12.00\nOUT1\n01 05 00 01 FF 00 DD FA \n"
            << "56 53 45 54 31 3A 31 32 2E 30 30 0A \n4F 55 54 31 0A \n";
        QTest::newRow("hex, then text")
            << true
            << "56 53 45 54 31 3A 31 32 2E 30 30 0A \n4F 55 54 31 0A \n01 05 00 01 FF 00 DD FA \n"
            << "VSET1:12.00\nOUT1\n";
    }
    void commandLogRendering() {
        QFETCH(bool, hexFirst);
        QFETCH(QString, shown);
        QFETCH(QString, afterToggle);
        // Clicking CmdHex with an empty log changes only the state the next command follows.
        if (hexFirst)
            click(kIdCommandHex);
        QVERIFY(commandLog()->toPlainText().isEmpty());
        m_link->channel.logCommand(u"VSET1:12.00\n");
        m_link->channel.logCommand(u"OUT1\n");
        const std::uint8_t frame[] = {0x01, 0x05, 0x00, 0x01, 0xFF, 0x00, 0xDD, 0xFA};
        m_link->channel.logFrame(frame);
        QCOMPARE(commandLog()->toPlainText(), shown);
        // Re-rendering uses the held commands; frames are not held.
        click(kIdCommandHex);
        QCOMPARE(commandLog()->toPlainText(), afterToggle);
    }

    void sendHexToggle_data() {
        QTest::addColumn<bool>("startHex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::newRow("AB to hex") << false << "AB"
                                   << "41 42 ";
        QTest::newRow("01 06 0a to text: the lone LF shows as its picture")
            << true << "01 06 0a" << QString::fromUtf8("\x01\x06\u240A");
        QTest::newRow("abc to text") << true << "abc" << QString::fromUtf8("\u00AB\u00C0");
        QTest::newRow("spaces to text") << true << "   "
                                        << "";
        QTest::newRow("zero byte ends the text") << true << "41 00 42"
                                                 << "A";
        QTest::newRow("line break to hex") << false << "A\nB"
                                           << "41 0D 0A 42 ";
        QTest::newRow("empty stays empty") << false << ""
                                           << "";
    }
    void sendHexToggle() {
        QFETCH(bool, startHex);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        if (startHex)
            click(kIdSendHex);
        typeIntoSendEdit(typed);
        click(kIdSendHex);
        QCOMPARE(sendEdit()->toPlainText(), after);
        QCOMPARE(control<QCheckBox>(kIdSendHex)->isChecked(), !startHex);
    }

    void sendHexToggleRoundTrip() {
        QTest::keyClicks(sendEdit(), QStringLiteral("AB"));
        click(kIdSendHex);
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("41 42 "));
        click(kIdSendHex);
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("AB"));
    }

    // Hex typed, "Send Hex" turned off, Send: the bytes typed go out, a lone CR or LF included;
    // turning hex on again shows them as they were typed.
    void sendHexToggleKeepsLoneLineEnds_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("hexAgain");
        QTest::newRow("01 06 0a") << "01 06 0a" << QByteArray("\x01\x06\x0A") << "01 06 0A ";
        QTest::newRow("41 0a 42") << "41 0a 42" << QByteArray("A\nB") << "41 0A 42 ";
        QTest::newRow("41 0d 42") << "41 0d 42" << QByteArray("A\rB") << "41 0D 42 ";
        QTest::newRow("41 0d 0a 42: Enter")
            << "41 0d 0a 42" << QByteArray("A\r\nB") << "41 0D 0A 42 ";
        QTest::newRow("0a 0d: LF then CR") << "0a 0d" << QByteArray("\n\r") << "0A 0D ";
    }
    void sendHexToggleKeepsLoneLineEnds() {
        QFETCH(QString, typed);
        QFETCH(QByteArray, wire);
        QFETCH(QString, hexAgain);
        QVERIFY(openPty());
        click(kIdSendHex);
        typeIntoSendEdit(typed);
        click(kIdSendHex);
        click(kIdSend);
        QCOMPARE(readPty(*m_pty, wire.size()), wire);
        click(kIdSendHex);
        QCOMPARE(sendEdit()->toPlainText(), hexAgain);
        click(kIdSend);
        QCOMPARE(readPty(*m_pty, wire.size()), wire);
        QVERIFY(lineIsQuiet());
    }

    // A line that never ends goes on in a new paragraph; in the hex views the break falls
    // between two bytes, never inside one, so a copy of the text carries whole bytes.
    void longHexLinesBreakBetweenBytes_data() {
        QTest::addColumn<int>("box");
        QTest::newRow("hex") << int(kIdReceiveHex);
        QTest::newRow("modbus") << int(kIdModbusMode);
    }
    void longHexLinesBreakBetweenBytes() {
        QFETCH(int, box);
        click(box);
        QVERIFY(openPty());
        // Hex waiting for a line end is shown once it passes 64 Ki characters.
        QVERIFY(deliver(QByteArray(23000, 'G')));
        const QStringList lines = receiveDisplay()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 1);
        for (const QString& line : lines) {
            QVERIFY2(line.size() % 3 == 0 && line.startsWith(QStringLiteral("47 ")),
                     qPrintable(line.left(12) + QStringLiteral("... (") +
                                QString::number(line.size()) + QStringLiteral(" characters)")));
        }
    }

    // The display's own keys work inside the page, whose key rule takes Enter and Escape from
    // other controls: Ctrl+F, Enter for the next match (hex bytes once "Receive as Hex" is on),
    // Escape to close the search. Its menu's Clear is "Clear Receive": the held text goes too.
    void receiveDisplaySearchAndClear() {
        QVERIFY(openPty());
        QVERIFY(deliver("AB\r\nAB\r\n"));
        click(kIdReceiveHex);
        LineView* display = receiveDisplay();
        display->setFocus();
        QTest::keyClick(display, Qt::Key_F, Qt::ControlModifier);
        auto* field = display->findChild<QLineEdit*>(QStringLiteral("findEdit"));
        QVERIFY(field != nullptr && field->isVisible());
        QTest::keyClicks(field, QStringLiteral("0a41"));
        QCOMPARE(display->currentMatch(), QStringLiteral("0A 41 "));
        const QString first = display->currentMatch();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(display->currentMatch(), first); // the only one: found again
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isVisible());
        QVERIFY(display->hasFocus());

        std::unique_ptr<QMenu> menu(display->createContextMenu());
        menu->actions().at(2)->trigger(); // "Clear"
        QCOMPARE(display->toPlainText(), QString());
        click(kIdReceiveHex);
        QCOMPARE(display->toPlainText(), QString());
        QVERIFY(deliver("C"));
        QCOMPARE(display->toPlainText(), QStringLiteral("C"));
    }

    // "Timestamps" in the status bar: off at first; on, every received line (hex too) carries
    // the time its first byte came, in what is saved, while the text shown stays the bytes'. The
    // display's menu switches the same thing, and the box follows it.
    void timestampsBox() {
        auto* box = m_page->findChild<QCheckBox*>(QStringLiteral("timestampsBox"));
        QVERIFY(box != nullptr && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Timestamps"));
        QVERIFY(!box->isChecked());
        QVERIFY(openPty());
        click(kIdReceiveHex);
        const QTime before = QTime::currentTime();
        QVERIFY(deliver("AB\r\n"));
        const QTime after = QTime::currentTime();
        LineView* display = receiveDisplay();
        const QString shown = display->toPlainText();
        QVERIFY2(shown.startsWith(QStringLiteral("41 42 0D ")) && shown.count(u'\n') == 1,
                 qPrintable(shown));
        QCOMPARE(display->savedText(), shown);

        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        QVERIFY(box->isChecked());
        QVERIFY(display->timestampsShown());
        const QString saved = display->savedText();
        const QRegularExpression stamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) "));
        const QRegularExpressionMatch match = stamped.match(saved);
        QVERIFY2(match.hasMatch() && saved.mid(match.capturedLength()) == shown, qPrintable(saved));
        const QTime stamp = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss.zzz"));
        if (before <= after) // not across midnight
            QVERIFY2(before <= stamp && stamp <= after, qPrintable(match.captured(1)));
        QCOMPARE(display->toPlainText(), shown);

        std::unique_ptr<QMenu> menu(display->createContextMenu());
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Timestamps"))
                action->trigger();
        }
        QVERIFY(!display->timestampsShown());
        QVERIFY(!box->isChecked());
        QCOMPARE(display->savedText(), shown);
    }

    void receiveToggleDropsEmptyLinesInTextForm() {
        QVERIFY(openPty());
        QVERIFY(deliver("one\r\n\r\ntwo\r\n"));
        QCOMPARE(receiveDisplay()->toPlainText(), QStringLiteral("one\n\ntwo\n"));
        click(kIdReceiveHex);
        click(kIdReceiveHex);
        QCOMPARE(receiveDisplay()->toPlainText(), QStringLiteral("one\ntwo\n"));
        // The live pending hex text is not touched by the toggle.
        click(kIdReceiveHex);
        QVERIFY(deliver("AB"));
        click(kIdReceiveHex);
        click(kIdReceiveHex);
        QVERIFY(deliver("\n"));
        QVERIFY(receiveDisplay()->toPlainText().endsWith(QStringLiteral("41 42 0A \n")));
    }

    void displaysStayBounded_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("block");
        QTest::newRow("text, lines") << "text" << QByteArray("line\r\n").repeated(600);
        QTest::newRow("text, no line end") << "text" << QByteArray(4096, 'x');
        QTest::newRow("hex, no line end") << "hex" << QByteArray(4096, 'x');
        QTest::newRow("modbus") << "modbus" << QByteArray(4096, '\x11');
    }
    void displaysStayBounded() {
        QFETCH(QString, mode);
        QFETCH(QByteArray, block);
        if (mode == "hex")
            click(kIdReceiveHex);
        if (mode == "modbus")
            click(kIdModbusMode);
        const auto* data = reinterpret_cast<const std::uint8_t*>(block.constData());
        int largest = 0;
        int clears = 0;
        int previous = 0;
        const int blocks = 3 * DisplayText::kCharLimit / block.size() + 3;
        for (int i = 0; i < blocks; ++i) {
            m_page->onReceived({data, static_cast<std::size_t>(block.size())});
            m_page->showReceived();
            const int size = receiveDisplay()->characterCount();
            largest = std::max(largest, size);
            clears += size < previous ? 1 : 0;
            previous = size;
            QVERIFY(std::size_t(receiveDisplay()->blockCount()) <= DisplayText::kLineLimit + 600);
        }
        QVERIFY2(clears >= 1, qPrintable(QString::number(clears)));
        // At most one block's rendering (or the flushed pending hex) beyond the bound.
        QVERIFY2(largest > 0 && std::size_t(largest) <= DisplayText::kCharLimit + 128 * 1024,
                 qPrintable(QString::number(largest)));
    }

    void lineLimitEmptiesTheDisplay() {
        const QByteArray lines = QByteArray("x\r\n").repeated(750);
        const auto* data = reinterpret_cast<const std::uint8_t*>(lines.constData());
        m_page->onReceived({data, static_cast<std::size_t>(lines.size())});
        m_page->showReceived();
        m_page->onReceived({data, static_cast<std::size_t>(lines.size())});
        m_page->showReceived();
        QCOMPARE(receiveDisplay()->blockCount(), 1501);
        const std::uint8_t last[] = {'e', 'n', 'd'};
        m_page->onReceived(last);
        m_page->showReceived();
        QCOMPARE(receiveDisplay()->toPlainText(), QStringLiteral("end"));
        // The held text went with it: re-rendering shows only what came after.
        click(kIdReceiveHex);
        QCOMPARE(receiveDisplay()->toPlainText(), QStringLiteral("65 6E 64 "));
    }

    void commandLogLineLimit() {
        for (int i = 0; i < 1500; ++i)
            m_link->channel.logCommand(u"OUT1\n");
        QCOMPARE(commandLog()->blockCount(), 1501);
        m_link->channel.logCommand(u"OUT0\n");
        QCOMPARE(commandLog()->toPlainText(), QStringLiteral("OUT0\n"));
        // The command shown after the clear is no longer held.
        click(kIdCommandHex);
        QCOMPARE(commandLog()->toPlainText(), QStringLiteral("OUT0\n"));
    }

    // The page is destroyed while the link holds blocks for it that the UI thread has not taken
    // yet: the link hands them on to nobody, and nothing runs against the destroyed page.
    void destroyWhileBlocksAreQueued_data() {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("port open") << false;
        QTest::newRow("port closed after the blocks came") << true;
    }
    void destroyWhileBlocksAreQueued() {
        QFETCH(bool, closeFirst);
        QVERIFY(openPty());
        QVERIFY(writePty(*m_pty, "pending"));
        // The ring gets the block before the link queues it; events are not run here, so the
        // block waits in the link's queue.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool queued = false;
        while (!queued && std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_link->link.rxLock());
                queued = m_link->link.ring().size() > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QVERIFY(queued);
        QCOMPARE(static_cast<qint64>(m_link->link.rxCount()), 0);
        if (closeFirst) {
            m_link->link.close();
            m_page->showReceived();
            QCOMPARE(receiveDisplay()->toPlainText(), QStringLiteral("pending"));
        }
        m_page.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTRY_COMPARE(static_cast<qint64>(m_link->link.rxCount()), 7);
        // cleanup() has a page to destroy
        m_page = std::make_unique<TerminalPage>(m_link->link, m_link->channel, m_link->commandSet);
    }

    // A host that is slow to answer does not hold the window: the click returns at once with the
    // controls disabled, the page goes on taking events, and the end is told as before.
    void networkOpenLeavesTheWindowFree() {
        LoopbackPeer peer; // takes the connection, never answers the telnet offer
        selectPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port()));
        BoxWatcher boxes;
        click(kIdOpenClose);
        QVERIFY(m_page->opening());
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(!control<QPushButton>(kIdOpenClose)->isEnabled());
        QVERIFY(!control<QComboBox>(kIdPortList)->isEnabled());
        QVERIFY(!control<QComboBox>(kIdBaudList)->isEnabled());
        QVERIFY(peer.accept());
        // Input still reaches the page meanwhile.
        typeIntoSendEdit(QStringLiteral("typed"));
        QCOMPARE(sendEdit()->toPlainText(), QStringLiteral("typed"));
        QVERIFY(m_page->opening());

        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 20000);
        QCOMPARE(boxes.texts.value(0), fullwidth("Open Port Failed!\r\nOr it has been used!") +
                                           QStringLiteral("\r\nno answer from the host"));
        QVERIFY(!m_page->opening());
        QVERIFY(!m_link->link.isOpen());
        QVERIFY(control<QPushButton>(kIdOpenClose)->isEnabled());
        QVERIFY(control<QComboBox>(kIdPortList)->isEnabled());
        QCOMPARE(control<QPushButton>(kIdOpenClose)->text(), QStringLiteral("Open SerialPort"));
    }

    // The page may go while a host is being connected: the connect is given up, and its end
    // reaches nobody.
    void destroyWhileConnecting() {
        LoopbackPeer peer;
        selectPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port()));
        click(kIdOpenClose);
        QVERIFY(m_page->opening());
        QVERIFY(peer.accept());
        m_page.reset();
        QCoreApplication::processEvents();
        QVERIFY(!m_link->link.isOpen());
        m_page = std::make_unique<TerminalPage>(m_link->link, m_link->channel, m_link->commandSet);
    }

    // The far end of a port over the network goes: the page is left as Close leaves it, without
    // a message, and opens again once the far end is back.
    void farEndGoneClosesThePort() {
        LoopbackPeer peer;
        selectPort(QStringLiteral("socket://127.0.0.1:%1").arg(peer.port()));
        BoxWatcher boxes;
        click(kIdOpenClose);
        QTRY_VERIFY_WITH_TIMEOUT(m_link->link.isOpen(), 10000);
        QVERIFY(peer.accept());
        QCOMPARE(control<QPushButton>(kIdOpenClose)->text(), QStringLiteral("Close SerialPort"));
        // Opened on another thread, still known by the name it was opened by.
        QCOMPARE(QString::fromStdString(m_link->link.portName()),
                 QStringLiteral("socket://127.0.0.1:%1").arg(peer.port()));
        peer.send({'o', 'k'});
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<qint64>(m_link->link.rxCount()), 2, 5000);

        peer.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!m_link->link.isOpen(), 10000);
        QVERIFY(m_link->link.lost());
        QCOMPARE(control<QPushButton>(kIdOpenClose)->text(), QStringLiteral("Open SerialPort"));
        QVERIFY(control<QComboBox>(kIdPortList)->isEnabled());
        QVERIFY(control<QComboBox>(kIdBaudList)->isEnabled());
        QVERIFY(boxes.texts.isEmpty());

        click(kIdOpenClose);
        QTRY_VERIFY_WITH_TIMEOUT(m_link->link.isOpen(), 10000);
        QVERIFY(peer.accept());
        click(kIdOpenClose);
        QVERIFY(!m_link->link.isOpen());
    }
};

QTEST_MAIN(TerminalPageTest)
#include "terminal_page_test.moc"
