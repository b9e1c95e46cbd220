#include "ui/terminal_page.h"

#include "core/text/code_page.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/platform/device_watcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr char16_t kNotFoundMessage[] = u"Not Found SerialPort\uFF01";
constexpr char16_t kOpenFailedMessage[] = u"Open Port Failed\uFF01\r\nOr it has been used\uFF01";
constexpr char16_t kNotOpenedMessage[] = u"SerialPort not Opened!";
constexpr char kOpenCaption[] = "Open SerialPort";
constexpr char kCloseCaption[] = "Close SerialPort";
constexpr char kRefreshEntry[] = "Refresh";
constexpr const char* kBaudRates[] = {"9600", "19200", "38400", "57600", "115200"};
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

// Right edges of the first two status bar parts, in pixels; the third reaches the border.
constexpr int kStatusEdge0 = 150;
constexpr int kStatusEdge1 = 280;

std::u16string_view view(const QString& text) {
    const QStringView view(text);
    return {view.utf16(), static_cast<std::size_t>(view.size())};
}

QString toQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString hex(const std::uint8_t* data, std::size_t count) {
    return toQString(hexOfBytes(data, count));
}

// The hex rendering of bytes first..last-1 out of the rendering of a whole run.
QStringView hexSlice(const std::u16string& hex, std::size_t first, std::size_t last) {
    return QStringView(hex.data() + 3 * first, static_cast<qsizetype>(3 * (last - first)));
}

bool isLineEnd(std::uint8_t b) {
    return b == kCr || b == kLf;
}

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

TerminalPage::TerminalPage(SupplyLink& link, ExchangeQueue& exchanges, QWidget* parent)
    : QWidget(parent), m_link(link), m_exchanges(exchanges) {
    buildDialog(terminalPageLayout(), this);
    m_portList = controlAs<QComboBox>(this, kIdPortList);
    m_baudList = controlAs<QComboBox>(this, kIdBaudList);
    m_openButton = controlAs<QPushButton>(this, kIdOpenClose);
    m_modbusBox = controlAs<QCheckBox>(this, kIdModbusMode);
    m_idEdit = controlAs<QLineEdit>(this, kIdRs485Id);
    m_recvHexBox = controlAs<QCheckBox>(this, kIdReceiveHex);
    m_cmdHexBox = controlAs<QCheckBox>(this, kIdCommandHex);
    m_sendHexBox = controlAs<QCheckBox>(this, kIdSendHex);
    m_editRecv = controlAs<QPlainTextEdit>(this, kIdReceiveDisplay);
    m_editCmd = controlAs<QPlainTextEdit>(this, kIdCommandLog);
    m_editSend = controlAs<QPlainTextEdit>(this, kIdSendEdit);

    for (const char* baud : kBaudRates)
        m_baudList->addItem(QString::fromLatin1(baud));
    m_baudList->setCurrentIndex(0);

    auto* statusBar = controlAs<QStatusBar>(this, kIdStatusBar);
    for (QLabel*& part : m_statusParts) {
        part = new QLabel(statusBar);
        part->setObjectName(QStringLiteral("statusPart%1").arg(&part - m_statusParts));
    }
    m_statusParts[0]->setFixedWidth(kStatusEdge0);
    m_statusParts[1]->setFixedWidth(kStatusEdge1 - kStatusEdge0);
    statusBar->addWidget(m_statusParts[0]);
    statusBar->addWidget(m_statusParts[1]);
    statusBar->addWidget(m_statusParts[2], 1);
    m_statusParts[0]->setText(QStringLiteral("TX:0 "));
    m_statusParts[1]->setText(QStringLiteral("RX:0 "));

    limitTypedText(m_idEdit, 2);
    m_idEdit->setText(QStringLiteral("01"));

    // The displays are appended to by the program only: no undo history to grow without end.
    m_editRecv->setUndoRedoEnabled(false);
    m_editCmd->setUndoRedoEnabled(false);

    m_discovery = createPortDiscovery();
    scanPorts();
    connect(new DeviceWatcher(this), &DeviceWatcher::deviceChanged, this,
            &TerminalPage::onDeviceChange);

    connect(m_openButton, &QPushButton::clicked, this, &TerminalPage::openClose);
    connect(controlAs<QPushButton>(this, kIdSend), &QPushButton::clicked, this,
            &TerminalPage::onSend);
    connect(controlAs<QPushButton>(this, kIdClearReceive), &QPushButton::clicked, this,
            &TerminalPage::clearReceive);
    connect(controlAs<QPushButton>(this, kIdClearSend), &QPushButton::clicked, m_editSend,
            &QPlainTextEdit::clear);
    connect(controlAs<QPushButton>(this, kIdClearCount), &QPushButton::clicked, this,
            &TerminalPage::onClearCount);
    connect(controlAs<QPushButton>(this, kIdClearCommand), &QPushButton::clicked, this,
            &TerminalPage::clearCommandLog);
    connect(m_recvHexBox, &QCheckBox::clicked, this, &TerminalPage::onReceiveHexClicked);
    connect(m_cmdHexBox, &QCheckBox::clicked, this, &TerminalPage::onCommandHexClicked);
    connect(m_sendHexBox, &QCheckBox::clicked, this, &TerminalPage::onSendHexClicked);
    connect(m_modbusBox, &QCheckBox::clicked, this, &TerminalPage::onModbusModeClicked);
    connect(m_portList, &QComboBox::activated, this, [this](int index) {
        if (index == m_portList->count() - 1)
            scanPorts();
    });

    m_link.addObserver(this);

    // Keys are looked at before any control handles them, wherever the focus is on the page.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

TerminalPage::~TerminalPage() {
    m_link.removeObserver(this);
}

void TerminalPage::scanPorts() {
    // A system whose port list cannot be read at all keeps what the list shows.
    if (const auto ports = m_discovery->listPorts()) {
        m_portList->clear();
        for (const std::string& port : *ports)
            m_portList->addItem(QString::fromStdString(port));
        m_portList->addItem(QString::fromLatin1(kRefreshEntry));
        m_portList->setCurrentIndex(0);
    }
    m_supplies.setSupplies(m_discovery->listSupplies());
}

void TerminalPage::onDeviceChange(const DeviceEvent& event) {
    if (SupplyTracker::runsOpenClose(m_supplies.onDeviceChange(event, m_link.isOpen())))
        openClose();
}

void TerminalPage::openClose() {
    const auto baud = static_cast<std::uint32_t>(m_baudList->currentText().toUInt());
    const QString port = m_portList->currentText();
    if (port.isEmpty()) {
        showMessage(toQString(kNotFoundMessage));
        return;
    }
    if (!m_link.isOpen()) {
        if (!m_link.open(port.toStdString(), baud)) {
            showMessage(toQString(kOpenFailedMessage));
            return;
        }
        m_supplies.onPortOpened(port.toStdString());
        m_openButton->setText(QString::fromLatin1(kCloseCaption));
        m_baudList->setEnabled(false);
        m_portList->setEnabled(false);
    } else {
        m_baudList->setEnabled(true);
        m_portList->setEnabled(true);
        m_link.close();
        m_openButton->setText(QString::fromLatin1(kOpenCaption));
    }
}

void TerminalPage::onReceived(std::span<const std::uint8_t> block) {
    const std::uint8_t* data = block.data();
    const int count = static_cast<int>(block.size());
    // Lines bound the display in text use; the size bound also catches one line that never
    // ends (a device without line ends, Modbus mode's one line per block).
    if (overBounds(m_editRecv) || m_receivedText.size() > kCharLimit) {
        m_editRecv->clear();
        m_recvLast = QChar();
        m_receivedText.clear();
    }
    const auto n = static_cast<std::size_t>(count);
    m_receivedText += toQString(textOfBytes(data, n));
    showCounts();

    if (m_modbusMode) {
        appendToEdit(m_editRecv, hex(data, n) + QStringLiteral("\r\n"), m_recvLast, false);
    } else if (m_recvHex) {
        // Lines complete in this block go to the display in one append; the rest waits for its
        // line end. The run counter starts afresh with every block.
        const std::u16string hex = hexOfBytes(data, n);
        QString lines;
        std::size_t pendingFrom = 0;
        int run = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!isLineEnd(data[i])) {
                run = 0;
            } else if (++run == 1) {
                m_pendingHex += hexSlice(hex, pendingFrom, i + 1);
                m_pendingHex += QStringLiteral("\r\n");
                lines += m_pendingHex;
                m_pendingHex.clear();
                pendingFrom = i + 1;
            }
        }
        m_pendingHex += hexSlice(hex, pendingFrom, n);
        // A line that never ends is shown as it grows instead of being held without bound.
        if (m_pendingHex.size() > kPendingLimit) {
            lines += m_pendingHex;
            m_pendingHex.clear();
        }
        appendToEdit(m_editRecv, lines, m_recvLast, false);
    } else {
        appendToEdit(m_editRecv, toQString(textOfBytes(data, n)), m_recvLast, false);
    }
}

void TerminalPage::onSent(std::span<const std::uint8_t>) {
    showCounts();
}

void TerminalPage::showCounts() {
    m_statusParts[0]->setText(QStringLiteral("TX:%1").arg(m_link.txCount()));
    m_statusParts[1]->setText(QStringLiteral("RX:%1").arg(m_link.rxCount()));
}

void TerminalPage::echoCommand(std::u16string_view command) {
    const QString text = toQString(command);
    m_cmdLogText += text;
    m_cmdLogText += u'<';
    if (overBounds(m_editCmd) || m_cmdLogText.size() > kCharLimit) {
        // The command being logged is still shown, but no longer held.
        m_cmdLogText.clear();
        m_editCmd->clear();
        m_cmdLast = QChar();
    }
    QString line;
    if (m_cmdHex) {
        const Bytes bytes = textToAnsi(command);
        line = hex(bytes.data(), bytes.size());
    } else {
        line = text;
    }
    line += QStringLiteral("\r\n");
    appendToEdit(m_editCmd, line, m_cmdLast, true);
}

void TerminalPage::logFrameHex(std::span<const std::uint8_t> frame) {
    if (overBounds(m_editCmd)) {
        m_cmdLogText.clear();
        m_editCmd->clear();
        m_cmdLast = QChar();
    }
    appendToEdit(m_editCmd, hex(frame.data(), frame.size()) + QStringLiteral("\r\n"), m_cmdLast,
                 true);
}

void TerminalPage::onSend() {
    const QString text = readSendEdit();
    Bytes bytes;
    if (m_sendHex) {
        // Only a paste can bring a character that is no hex digit; sending the nibble it would
        // stand for would put bytes on the line that the operator never typed.
        if (hasNonHexCharacters(view(text))) {
            QApplication::beep();
            return;
        }
        bytes = parseHexText(view(text));
        if (bytes.empty())
            return;
    } else {
        bytes = textToAnsi(view(text));
    }
    if (!m_exchanges.send(bytes))
        showMessage(toQString(kNotOpenedMessage));
}

void TerminalPage::onModbusModeClicked(bool checked) {
    m_receivedText.clear();
    clearReceive();
    clearCommandLog();
    m_editSend->clear();
    m_pendingHex.clear();
    if (checked) {
        m_modbusMode = true;
        m_rs485Id = m_idEdit->text().toInt();
        emit modeRequested(CommandMode::Modbus);
    } else {
        m_rs485Id = -1;
        m_modbusMode = false;
        emit modeRequested(CommandMode::Text);
    }
    m_recvHex = m_cmdHex = m_sendHex = checked;
    for (QCheckBox* box : {m_recvHexBox, m_cmdHexBox, m_sendHexBox}) {
        box->setChecked(checked);
        box->setEnabled(!checked);
    }
}

void TerminalPage::onReceiveHexClicked() {
    m_recvHex = !m_recvHex;
    m_editRecv->clear();
    m_recvLast = QChar();
    if (m_receivedText.isEmpty())
        return;
    const Bytes bytes = textToAnsi(view(m_receivedText));
    const std::u16string hex = hexOfBytes(bytes);
    const std::u16string chars = ansiToText(bytes);
    // Text form: every run of line ends becomes one line break. Hex form: line ends are shown
    // too, and the first of each run ends the display line.
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()) * (m_recvHex ? 3 : 1));
    int run = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (m_recvHex)
            out += hexSlice(hex, i, i + 1);
        if (!isLineEnd(bytes[i])) {
            run = 0;
            if (!m_recvHex)
                out += QChar(chars[i]);
            continue;
        }
        if (++run == 1)
            out += QStringLiteral("\r\n");
    }
    appendToEdit(m_editRecv, out, m_recvLast, false);
}

void TerminalPage::onCommandHexClicked() {
    m_cmdHex = !m_cmdHex;
    if (m_cmdLogText.isEmpty())
        return;
    const Bytes bytes = textToAnsi(view(m_cmdLogText));
    const std::u16string hex = hexOfBytes(bytes);
    const std::u16string chars = ansiToText(bytes);
    m_editCmd->clear();
    m_cmdLast = QChar();
    QString out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '<')
            out += QStringLiteral("\r\n");
        else if (m_cmdHex)
            out += hexSlice(hex, i, i + 1);
        else
            out += QChar(chars[i]);
    }
    appendToEdit(m_editCmd, out, m_cmdLast, true);
}

void TerminalPage::onSendHexClicked() {
    m_sendHex = !m_sendHex;
    QString text = readSendEdit();
    if (text.isEmpty())
        return;
    if (m_sendHex) {
        const Bytes bytes = textToAnsi(view(text));
        text = hex(bytes.data(), bytes.size());
    } else {
        const Bytes bytes = parseHexText(view(text));
        text = toQString(textOfBytes(bytes));
    }
    writeSendEdit(text);
}

void TerminalPage::onClearCount() {
    m_link.clearCounts();
    showCounts();
}

void TerminalPage::clearReceive() {
    m_receivedText.clear();
    m_editRecv->clear();
    m_recvLast = QChar();
}

void TerminalPage::clearCommandLog() {
    m_cmdLogText.clear();
    m_editCmd->clear();
    m_cmdLast = QChar();
}

bool TerminalPage::filterSendKey(const QKeyEvent* key) const {
    if (key->modifiers() & Qt::ControlModifier)
        return true; // clipboard and other shortcuts
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return false;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true; // not characters: editing, the Escape rule, focus moves
    default:
        break;
    }
    const QString text = key->text();
    if (text.isEmpty())
        return true; // cursor keys and the like
    return text.size() == 1 && (text[0] == u' ' || isHexDigit(text[0]));
}

bool TerminalPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (watched == m_editSend && m_sendHex && !filterSendKey(key)) {
            QApplication::beep();
            return true;
        }
        // Enter starts a line in the send box and does nothing elsewhere; Escape never closes.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return watched != m_editSend;
        if (key->key() == Qt::Key_Escape)
            return true;
    } else if (event->type() == QEvent::FocusOut && watched == m_idEdit) {
        m_rs485Id = m_idEdit->text().toInt();
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalPage::appendToEdit(QPlainTextEdit* edit, const QString& text, QChar& lastChar,
                               bool collapseLineEnds) {
    // A CR LF pair is one line break even when a block boundary splits it; the command log
    // shows each record on one line, so every run of line ends is one break there.
    // A display line is laid out anew whenever it grows, so a line that never ends would make
    // every append cost more than the last: past kDisplayLineLength characters the line goes on
    // in a new paragraph, which the edit's word wrap makes look the same.
    int lineLength = edit->document()->lastBlock().length() - 1;
    QString out;
    out.reserve(text.size() + text.size() / kDisplayLineLength + 1);
    for (const QChar c : text) {
        const bool lineEnd = c == u'\r' || c == u'\n';
        const QChar last = lastChar;
        lastChar = c;
        if (lineEnd) {
            const bool afterLineEnd = last == u'\r' || last == u'\n';
            const bool joined = collapseLineEnds ? afterLineEnd : (c == u'\n' && last == u'\r');
            if (!joined) {
                out += u'\n';
                lineLength = 0;
            }
            continue;
        }
        if (lineLength == kDisplayLineLength) {
            out += u'\n';
            lineLength = 0;
        }
        out += c;
        ++lineLength;
    }
    if (out.isEmpty())
        return;
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(out);
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
}

bool TerminalPage::overBounds(const QPlainTextEdit* edit) {
    return edit->blockCount() > kLineLimit || edit->document()->characterCount() > kCharLimit;
}

QString TerminalPage::readSendEdit() const {
    // Line breaks are CR LF on the line, as the operator's Enter gives them in the send box.
    QString text = m_editSend->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}

void TerminalPage::writeSendEdit(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_editSend->setPlainText(shown);
}

void TerminalPage::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, this);
    box.exec();
}

