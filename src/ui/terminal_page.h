#pragma once

#include "core/link/modbus_link.h"
#include "core/ports/port_discovery.h"
#include "ui/platform/rx_handover.h"
#include "core/serial/rx_sink.h"
#include "core/serial/serial_port.h"
#include "core/ports/supply_tracker.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The serial terminal page: it owns the program's serial port, shows every received byte and
// every command sent, as text or hex, and is the only way the program sends (SendRaw, which
// counts the bytes). Its "ModBus RS485_ID:" box switches the whole program between text-command
// mode and Modbus mode; the main window learns of it through commandPanelRequested.
//
// The port's monitor thread delivers each block through OnPortRx and waits until the page has
// handled it on the UI thread.
class TerminalPage : public QWidget, public RxSink, public ModbusLink {
    Q_OBJECT
public:
    explicit TerminalPage(QWidget* parent = nullptr);
    ~TerminalPage() override;

    // Writes the bytes if the port is open and counts them; otherwise tells the operator.
    void sendRaw(const std::uint8_t* bytes, int count) override;
    // Logs one text command (its line feed included) in the command log.
    void echoCommand(std::u16string_view command);
    void echoCommand(const QString& command);
    // Logs one binary frame in the command log, always as hex.
    void logFrameHex(const std::uint8_t* frame, int count) override;

    bool isOpen() override { return m_port.isOpen(); }
    std::mutex& rxLock() override { return m_port.rxLock(); }
    RxRing& ring() override { return m_port.ring(); }
    SerialPort& port() { return m_port; }

    // The Modbus slave address (low byte); -1 while Modbus mode is off.
    int rs485Id() const { return m_rs485Id; }
    void setRs485Id(int id) { m_rs485Id = id; }
    bool modbusMode() const { return m_modbusMode > 0; }

    std::int64_t txCount() const { return m_txCount; }
    std::int64_t rxCount() const { return m_rxCount; }

    // Rebuilds the port list: the serial devices present, then "Refresh"; selects the first.
    void scanPorts();
    // The Open/Close button: opens the selected port, or closes the open one.
    void openClose();
    // A device arrived or went: the opened supply's port is closed when it goes and reopened
    // when it comes back; everything else is ignored.
    void onDeviceChange(const DeviceEvent& event);
    const SupplyTracker& supplies() const { return m_supplies; }

    // RxSink: called on the port's monitor thread.
    void onPortRx(const std::uint8_t* data, int count) override;
    void cancelPendingRx() override;

    // A display or the command log is emptied when it passes either bound.
    static constexpr int kLineLimit = 1500;
    static constexpr int kCharLimit = 1 << 20;
    // Characters of one display paragraph; a longer line goes on in the next one.
    static constexpr int kDisplayLineLength = 1024;
    // Hex text waiting for a line end is shown once it passes this size.
    static constexpr int kPendingLimit = 1 << 16;

signals:
    // 1: show the text command panel (text-command mode); 0: show the Modbus panel.
    void commandPanelRequested(int showTextPanel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleRx(const std::uint8_t* data, int count);
    void onSend();
    void onModbusModeClicked(bool checked);
    void onReceiveHexClicked();
    void onCommandHexClicked();
    void onSendHexClicked();
    void onClearCount();
    void clearReceive();
    void clearCommandLog();
    bool filterSendKey(const QKeyEvent* key) const;

    // Appends at the end of an edit, caret moved there and scrolled into view, one edit step
    // without undo. lastChar carries the edit's last line-end character across appends.
    static void appendToEdit(QPlainTextEdit* edit, const QString& text, QChar& lastChar,
                             bool collapseLineEnds);
    static bool overBounds(const QPlainTextEdit* edit);
    QString readSendEdit() const;
    void writeSendEdit(const QString& text);
    void showMessage(const QString& text);
    void setStatus(int part, const QString& text);

    QString m_receivedText;
    QString m_cmdLogText;
    int m_rs485Id = -1;
    int m_modbusMode = 0;
    int m_portOpen = 0;
    int m_recvHex = 0;
    int m_cmdHex = 0;
    int m_sendHex = 0;
    QString m_pendingHex;
    QString m_sendText;
    std::int64_t m_rxCount = 0;
    std::int64_t m_txCount = 0;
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

    // Declared before the port: the port is destroyed first, and cancels the hand-over before it
    // waits for its monitor threads.
    RxHandover m_handover;
    SerialPort m_port;
};
