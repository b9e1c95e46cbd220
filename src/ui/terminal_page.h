#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/ports/port_discovery.h"
#include "core/ports/supply_tracker.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Which panel the main window shows beside the terminal page.
enum class CommandMode { Text, Modbus };

// The serial terminal page: a view of the link to the supply. It opens and closes the port, shows
// every received byte and every command sent, as text or hex, with the byte counters, and sends
// what the operator types. Its "ModBus RS485_ID:" box switches the whole program between
// text-command mode and Modbus mode; the main window learns of it through modeRequested.
class TerminalPage : public QWidget, public LinkObserver {
    Q_OBJECT
public:
    TerminalPage(SupplyLink& link, ExchangeQueue& exchanges, QWidget* parent = nullptr);
    ~TerminalPage() override;

    // Logs one text command (its line feed included) in the command log.
    void echoCommand(std::u16string_view command);
    // Logs one binary frame in the command log, always as hex.
    void logFrameHex(std::span<const std::uint8_t> frame);

    // The Modbus slave address (low byte); -1 while Modbus mode is off.
    int rs485Id() const { return m_rs485Id; }
    void setRs485Id(int id) { m_rs485Id = id; }
    bool modbusMode() const { return m_modbusMode; }

    // Rebuilds the port list: the serial devices present, then "Refresh"; selects the first.
    void scanPorts();
    // The Open/Close button: opens the selected port, or closes the open one.
    void openClose();
    // A device arrived or went: the opened supply's port is closed when it goes and reopened
    // when it comes back; everything else is ignored.
    void onDeviceChange(const DeviceEvent& event);
    const SupplyTracker& supplies() const { return m_supplies; }

    // What the link hands on (tests may hand blocks on themselves).
    void onReceived(std::span<const std::uint8_t> block) override;
    void onSent(std::span<const std::uint8_t> bytes) override;

    // Tells the operator, in a message box, that nothing was sent because the port is closed.
    void showMessage(const QString& text);

    // A display or the command log is emptied when it passes either bound.
    static constexpr int kLineLimit = 1500;
    static constexpr int kCharLimit = 1 << 20;
    // Characters of one display paragraph; a longer line goes on in the next one.
    static constexpr int kDisplayLineLength = 1024;
    // Hex text waiting for a line end is shown once it passes this size.
    static constexpr int kPendingLimit = 1 << 16;

signals:
    void modeRequested(CommandMode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSend();
    void onModbusModeClicked(bool checked);
    void onReceiveHexClicked();
    void onCommandHexClicked();
    void onSendHexClicked();
    void onClearCount();
    void clearReceive();
    void clearCommandLog();
    bool filterSendKey(const QKeyEvent* key) const;
    void showCounts();

    // Appends at the end of an edit, caret moved there and scrolled into view, one edit step
    // without undo. lastChar carries the edit's last line-end character across appends.
    static void appendToEdit(QPlainTextEdit* edit, const QString& text, QChar& lastChar,
                             bool collapseLineEnds);
    static bool overBounds(const QPlainTextEdit* edit);
    QString readSendEdit() const;
    void writeSendEdit(const QString& text);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;

    QString m_receivedText;
    QString m_cmdLogText;
    int m_rs485Id = -1;
    bool m_modbusMode = false;
    bool m_recvHex = false;
    bool m_cmdHex = false;
    bool m_sendHex = false;
    QString m_pendingHex;
    QChar m_recvLast;
    QChar m_cmdLast;

    QComboBox* m_portList = nullptr;
    QComboBox* m_baudList = nullptr;
    QPushButton* m_openButton = nullptr;
    QCheckBox* m_modbusBox = nullptr;
    QLineEdit* m_idEdit = nullptr;
    QCheckBox* m_recvHexBox = nullptr;
    QCheckBox* m_cmdHexBox = nullptr;
    QCheckBox* m_sendHexBox = nullptr;
    QPlainTextEdit* m_editRecv = nullptr;
    QPlainTextEdit* m_editCmd = nullptr;
    QPlainTextEdit* m_editSend = nullptr;
    QLabel* m_statusParts[3] = {};

    std::unique_ptr<PortDiscovery> m_discovery;
    SupplyTracker m_supplies;
};
