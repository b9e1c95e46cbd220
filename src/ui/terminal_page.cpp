#include "ui/terminal_page.h"

#include "core/serial/network_port_name.h"
#include "core/text/code_page.h"
#include "panels/send_text.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/platform/device_watcher.h"
#include "ui/qt_text.h"
#include "ui/traffic_log_box.h"
#include "ui/widgets/dialog_keys.h"
#include "ui/widgets/line_view.h"
#include "ui/widgets/warning_box.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace {

constexpr char16_t kNotFoundMessage[] = u"Not Found SerialPort\uFF01";
constexpr char16_t kOpenFailedMessage[] = u"Open Port Failed\uFF01\r\nOr it has been used\uFF01";
constexpr char16_t kNotOpenedMessage[] = u"SerialPort not Opened!";
constexpr char kOpenCaption[] = "Open SerialPort";
constexpr char kCloseCaption[] = "Close SerialPort";
constexpr char kRefreshEntry[] = "Refresh";
constexpr const char* kBaudRates[] = {"9600", "19200", "38400", "57600", "115200"};

// Right edges of the first two status bar parts, in pixels; the third reaches the border.
constexpr int kStatusEdge0 = 150;
constexpr int kStatusEdge1 = 280;

// Received data reach the displays in one append and one scroll per frame, however many blocks
// came in between: a reply after a quiet spell is shown at once; while data keep coming, at most
// one frame per kStreamFrameMs, as a stream is watched rather than read line by line, and every
// frame of a busy display costs a layout and a repaint. The link driver paces how often blocks
// are moved off the link (for a fast stream, back to back, so the reader is never held back);
// this paces only how often they are painted.
constexpr int kStreamFrameMs = 100;
constexpr int kQuietMs = 300;

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Brings an edit up to date: emptied if asked, then one append at the end, caret moved there and
// scrolled into view, one edit step without undo.
void apply(QPlainTextEdit* edit, const DisplayUpdate& update) {
    if (update.clear)
        edit->clear();
    if (update.append.empty())
        return;
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(toQString(update.append));
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
}

// The receive display's lines take the update at once, so that each line carries the time of
// the block that began it; the screen follows with the next frame.
void take(LineView* view, const DisplayUpdate& update) {
    view->append(update, QDateTime::currentMSecsSinceEpoch());
}

void apply(LineView* view, const DisplayUpdate& update) {
    take(view, update);
    view->refresh();
}

} // namespace

TerminalPage::TerminalPage(SupplyLink& link, OperatorChannel& channel, CommandSetState& commandSet,
                           QWidget* parent)
    : QWidget(parent), m_link(link), m_channel(channel), m_commandSet(commandSet) {
    // The receive display is a line view of its own: it is appended to at line rate.
    buildDialog(terminalPageLayout(), this,
                [](const DialogControl& c, QWidget* dialog) -> QWidget* {
                    if (c.id == kIdReceiveDisplay)
                        return new LineView(dialog);
                    return nullptr;
                });
    m_portList = controlAs<QComboBox>(this, kIdPortList);
    m_baudList = controlAs<QComboBox>(this, kIdBaudList);
    m_openButton = controlAs<QPushButton>(this, kIdOpenClose);
    m_modbusBox = controlAs<QCheckBox>(this, kIdModbusMode);
    m_idEdit = controlAs<QLineEdit>(this, kIdRs485Id);
    m_recvHexBox = controlAs<QCheckBox>(this, kIdReceiveHex);
    m_cmdHexBox = controlAs<QCheckBox>(this, kIdCommandHex);
    m_sendHexBox = controlAs<QCheckBox>(this, kIdSendHex);
    m_editRecv = controlAs<LineView>(this, kIdReceiveDisplay);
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
    // Fixed in both directions, so that a new count repaints the part and lays nothing out.
    m_statusParts[0]->setFixedSize(kStatusEdge0, m_statusParts[0]->sizeHint().height());
    m_statusParts[1]->setFixedSize(kStatusEdge1 - kStatusEdge0,
                                   m_statusParts[1]->sizeHint().height());
    statusBar->addWidget(m_statusParts[0]);
    statusBar->addWidget(m_statusParts[1]);
    statusBar->addWidget(m_statusParts[2], 1);
    // The receive display's times, off until asked, so that it shows the bytes alone; its
    // context menu switches them too, and the box follows.
    auto* stampsBox = new QCheckBox(QStringLiteral("Timestamps"), statusBar);
    stampsBox->setObjectName(QStringLiteral("timestampsBox"));
    statusBar->addPermanentWidget(stampsBox);
    // The traffic log's switch, at the far end of the third part.
    statusBar->addPermanentWidget(new TrafficLogBox(m_link, statusBar));
    m_statusParts[0]->setText(QStringLiteral("TX:0 "));
    m_statusParts[1]->setText(QStringLiteral("RX:0 "));

    limitTypedText(m_idEdit, 2);
    m_idEdit->setText(QStringLiteral("01"));

    // The displays are appended to by the program only: no undo history to grow without end.
    // They are opaque, so that bringing them up to date never repaints the frames and the tab
    // they lie on.
    m_editCmd->setUndoRedoEnabled(false);
    for (QWidget* display : {static_cast<QWidget*>(m_editRecv), static_cast<QWidget*>(m_editCmd)}) {
        display->setAutoFillBackground(true);
        // Received bytes are shown character by character: no ligatures or kerning to work out,
        // which is most of what laying out a new line costs.
        QFont font = display->font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        display->setFont(font);
    }
    connect(m_editRecv, &LineView::clearRequested, this, &TerminalPage::clearReceive);
    connect(stampsBox, &QCheckBox::toggled, m_editRecv, &LineView::setTimestampsShown);
    connect(m_editRecv, &LineView::timestampsShownChanged, stampsBox, &QCheckBox::setChecked);
    // The counters change with every frame: opaque too, with the bar they stand in.
    controlAs<QStatusBar>(this, kIdStatusBar)->setAutoFillBackground(true);
    for (QLabel* part : m_statusParts)
        part->setAutoFillBackground(true);

    // The whole path, also when the box is too narrow to show it.
    connect(m_portList, &QComboBox::currentTextChanged, m_portList, &QWidget::setToolTip);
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

    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &TerminalPage::showReceived);
    // The monitor's replies are counted, and logged by "Log traffic", but not shown here.
    m_link.addObserver(this, SupplyLink::Hears::OperatorTraffic);
    // What the senders log is shown as it is logged.
    m_channel.setLogChanged([this] { showCommandLog(); });

    // Enter presses a focused button and starts a line in the send box; Escape never closes.
    DialogKeys::install(this);
    // Hex typing in the send box and the RS485 ID's focus-out are looked at here.
    m_editSend->installEventFilter(this);
    m_idEdit->installEventFilter(this);
}

TerminalPage::~TerminalPage() {
    m_channel.setLogChanged(nullptr);
    // A connect under way is given up before anything it would report to goes.
    m_opening.reset();
    m_link.removeObserver(this);
}

void TerminalPage::scanPorts() {
    const std::vector<SupplyPort> supplies = m_discovery->listSupplies();
    // A system whose port list cannot be read at all keeps what the list shows.
    if (const auto ports = m_discovery->listPorts()) {
        m_portList->clear();
        for (const std::string& port : *ports)
            m_portList->addItem(QString::fromStdString(port));
        m_portList->addItem(QString::fromLatin1(kRefreshEntry));
        // The first entry, or the supply's own port when one is there: the first entries are
        // often built-in UART slots with nothing behind them.
        int selected = 0;
        if (!supplies.empty()) {
            const int supply = m_portList->findText(QString::fromStdString(supplies[0].port));
            if (supply >= 0)
                selected = supply;
        }
        m_portList->setCurrentIndex(selected);
        // The drop-down list shows whole device paths even where the box is narrower.
        int widest = 0;
        for (int i = 0; i < m_portList->count(); ++i)
            widest = std::max(widest,
                              m_portList->fontMetrics().horizontalAdvance(m_portList->itemText(i)));
        m_portList->view()->setMinimumWidth(
            widest + 2 * m_portList->fontMetrics().averageCharWidth() +
            m_portList->view()->verticalScrollBar()->sizeHint().width());
    }
    m_supplies.setSupplies(supplies);
}

void TerminalPage::choosePort(const QString& port) {
    const int listed = m_portList->findText(port);
    if (listed >= 0)
        m_portList->setCurrentIndex(listed);
    else if (m_portList->isEditable())
        m_portList->setEditText(port);
}

void TerminalPage::onDeviceChange(const DeviceEvent& event) {
    if (SupplyTracker::runsOpenClose(m_supplies.onDeviceChange(event, m_link.isOpen())))
        openClose();
}

void TerminalPage::openClose() {
    if (m_opening)
        return;
    const auto baud = static_cast<std::uint32_t>(m_baudList->currentText().toUInt());
    const QString port = m_portList->currentText();
    if (port.isEmpty()) {
        showMessage(toQString(kNotFoundMessage));
        return;
    }
    if (!m_link.isOpen()) {
        if (isNetworkPortName(port.toStdString())) {
            // The host may take seconds to answer; the window must not wait for it.
            m_openButton->setEnabled(false);
            m_baudList->setEnabled(false);
            m_portList->setEnabled(false);
            m_opening = std::make_unique<PortOpening>(port.toStdString(), baud, [this] {
                QMetaObject::invokeMethod(this, &TerminalPage::finishOpening, Qt::QueuedConnection);
            });
            return;
        }
        opened(port, m_link.open(port.toStdString(), baud));
    } else {
        m_baudList->setEnabled(true);
        m_portList->setEnabled(true);
        m_link.close();
        m_openButton->setText(QString::fromLatin1(kOpenCaption));
    }
}

void TerminalPage::cancelOpening() {
    if (!m_opening)
        return;
    m_opening.reset();
    m_openButton->setEnabled(true);
    m_baudList->setEnabled(true);
    m_portList->setEnabled(true);
}

void TerminalPage::finishOpening() {
    if (!m_opening || !m_opening->finished())
        return;
    const QString port = QString::fromStdString(m_opening->name());
    OpenedDevice device = m_opening->take();
    m_opening.reset();
    m_openButton->setEnabled(true);
    m_baudList->setEnabled(true);
    m_portList->setEnabled(true);
    if (device.device && !m_link.open(std::move(device.device), port.toStdString()))
        device.result = {OpenError::Busy};
    opened(port, device.result);
}

void TerminalPage::opened(const QString& port, const OpenResult& result) {
    if (!result) {
        // A port over the network fails for reasons the operator can act on: say which.
        QString message = toQString(kOpenFailedMessage);
        if (isNetworkPortName(port.toStdString()))
            message +=
                QStringLiteral("\r\n") +
                QString::fromStdString(describeNetworkOpenProblem(port.toStdString(), result));
        showMessage(message);
        return;
    }
    m_supplies.onPortOpened(port.toStdString());
    m_openButton->setText(QString::fromLatin1(kCloseCaption));
    m_baudList->setEnabled(false);
    m_portList->setEnabled(false);
}

void TerminalPage::onOpenChanged(bool open) {
    if (open || m_openButton == nullptr)
        return;
    m_baudList->setEnabled(true);
    m_portList->setEnabled(true);
    m_openButton->setText(QString::fromLatin1(kOpenCaption));
}

void TerminalPage::onReceived(std::span<const std::uint8_t> block) {
    m_receive.received(block.data(), block.size());
    take(m_editRecv, m_receive.take());
    if (m_frame.isActive())
        return;
    // Shown once the blocks handed on together are all in, and a frame after the last showing.
    const qint64 since = m_shown.isValid() ? m_shown.elapsed() : kQuietMs;
    const qint64 frame = since >= kQuietMs ? 0 : kStreamFrameMs;
    m_frame.start(static_cast<int>(std::max<qint64>(0, frame - since)));
}

void TerminalPage::showReceived() {
    m_frame.stop();
    m_shown.start();
    apply(m_editRecv, m_receive.take());
    showCounts();
}

void TerminalPage::onSent(std::span<const std::uint8_t>) {
    showCounts();
}

void TerminalPage::onProgramTraffic(std::span<const std::uint8_t>) {
    showCounts();
}

void TerminalPage::showCounts() {
    m_statusParts[0]->setText(QStringLiteral("TX:%1").arg(m_link.txCount()));
    m_statusParts[1]->setText(QStringLiteral("RX:%1").arg(m_link.rxCount()));
}

void TerminalPage::showCommandLog() {
    apply(m_editCmd, m_channel.log().take());
}

void TerminalPage::onSend() {
    const SendRequest request = sendRequest(toU16View(sendBoxText()), m_sendHex);
    switch (request.action) {
    case SendRequest::Action::Beep:
        // Only a paste can bring a character that is no hex digit; sending the nibble it would
        // stand for would put bytes on the line that the operator never typed.
        QApplication::beep();
        return;
    case SendRequest::Action::Nothing:
        return;
    case SendRequest::Action::Write:
        if (!m_channel.sendBytes(request.bytes))
            showMessage(toQString(kNotOpenedMessage));
        return;
    }
}

void TerminalPage::onModbusModeClicked(bool checked) {
    m_receive.setModbus(checked);
    m_editRecv->setSearchHex(checked);
    m_channel.log().clear();
    m_channel.log().setHex(checked);
    m_editSend->clear();
    const CommandMode mode = checked ? CommandMode::Modbus : CommandMode::Text;
    m_commandSet.setMode(mode, toU16View(m_idEdit->text()));
    emit modeRequested(mode);
    m_sendHex = checked;
    for (QCheckBox* box : {m_recvHexBox, m_cmdHexBox, m_sendHexBox}) {
        box->setChecked(checked);
        box->setEnabled(!checked);
    }
    apply(m_editRecv, m_receive.take());
    showCommandLog();
}

void TerminalPage::onReceiveHexClicked(bool checked) {
    m_receive.setHex(checked);
    m_editRecv->setSearchHex(m_receive.view() != ReceiveDisplay::View::Text);
    apply(m_editRecv, m_receive.take());
}

void TerminalPage::onCommandHexClicked(bool checked) {
    m_channel.log().setHex(checked);
    showCommandLog();
}

void TerminalPage::onSendHexClicked(bool checked) {
    m_sendHex = checked;
    const QString text = sendBoxText();
    if (text.isEmpty())
        return;
    const std::u16string shown =
        checked ? sendTextToHex(toU16View(text)) : sendHexToText(toU16View(text));
    m_editSend->setPlainText(toQString(shown));
}

void TerminalPage::onClearCount() {
    m_link.clearCounts();
    showCounts();
}

void TerminalPage::clearReceive() {
    m_receive.clear();
    apply(m_editRecv, m_receive.take());
}

void TerminalPage::clearCommandLog() {
    m_channel.log().clear();
    showCommandLog();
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
    } else if (event->type() == QEvent::FocusOut && watched == m_idEdit) {
        if (m_commandSet.readRs485Id(toU16View(m_idEdit->text())))
            emit rs485IdChanged();
    }
    return QWidget::eventFilter(watched, event);
}

QString TerminalPage::sendBoxText() const {
    // The send path reads the edit's own paragraph breaks as the operator's Enter.
    return m_editSend->document()->toRawText();
}

void TerminalPage::showMessage(const QString& text) {
    showWarning(this, text);
}
