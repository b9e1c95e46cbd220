#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/ports/port_discovery.h"
#include "core/ports/supply_tracker.h"
#include "core/serial/port_opening.h"
#include "panels/command_log.h"
#include "panels/receive_display.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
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
class LineView;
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

    // The Modbus slave address (low byte); -1 while Modbus mode is off, kInvalidRs485Id while the
    // ID edit holds no usable ID (see rs485IdOf).
    static constexpr int kInvalidRs485Id = -2;
    int rs485Id() const { return m_rs485Id; }
    void setRs485Id(int id) { m_rs485Id = id; }
    bool modbusMode() const { return m_modbusMode; }

    // Rebuilds the port list: the serial devices present, then "Refresh"; selects the first.
    void scanPorts();
    // Puts the port into the port box (the command line's --port): selected when listed, typed
    // into the box otherwise.
    void choosePort(const QString& port);
    // The Open/Close button: opens the selected port, or closes the open one. A port over the
    // network is connected on a thread of its own: the page goes on meanwhile, with the button
    // and the port and baud boxes disabled, and the open ends as a local one does.
    void openClose();
    // Whether a port over the network is being connected.
    bool opening() const { return m_opening != nullptr; }
    // Gives up a connect under way (the window is closing): nothing opens after it.
    void cancelOpening();
    // A device arrived or went: the opened supply's port is closed when it goes and reopened
    // when it comes back; everything else is ignored.
    void onDeviceChange(const DeviceEvent& event);
    const SupplyTracker& supplies() const { return m_supplies; }

    // What the link hands on (tests may hand blocks on themselves).
    void onReceived(std::span<const std::uint8_t> block) override;
    void onSent(std::span<const std::uint8_t> bytes) override;
    void onProgramTraffic(std::span<const std::uint8_t> block) override;
    // A port that closed without the button (the device or the far end gone) leaves the page as
    // Close does.
    void onOpenChanged(bool open) override;

    // Tells the operator, in a message box, that nothing was sent because the port is closed.
    void showMessage(const QString& text);

    // Whether the receive display shows everything the link has handed on (it is brought up
    // to date once per frame).
    bool displayUpToDate() const { return !m_frame.isActive(); }
    // Brings the receive display up to date now instead of at the next frame.
    void showReceived();

signals:
    void modeRequested(CommandMode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSend();
    void onModbusModeClicked(bool checked);
    void onReceiveHexClicked(bool checked);
    void onCommandHexClicked(bool checked);
    void onSendHexClicked(bool checked);
    void onClearCount();
    void clearReceive();
    void clearCommandLog();
    bool filterSendKey(const QKeyEvent* key) const;
    void showCounts();
    QString sendBoxText() const;
    void finishOpening();
    void opened(const QString& port, const OpenResult& result);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;

    ReceiveDisplay m_receive;
    CommandLog m_commandLog;
    QTimer m_frame;
    QElapsedTimer m_shown;
    int m_rs485Id = -1;
    bool m_modbusMode = false;
    bool m_sendHex = false;

    QComboBox* m_portList = nullptr;
    QComboBox* m_baudList = nullptr;
    QPushButton* m_openButton = nullptr;
    QCheckBox* m_modbusBox = nullptr;
    QLineEdit* m_idEdit = nullptr;
    QCheckBox* m_recvHexBox = nullptr;
    QCheckBox* m_cmdHexBox = nullptr;
    QCheckBox* m_sendHexBox = nullptr;
    LineView* m_editRecv = nullptr;
    QPlainTextEdit* m_editCmd = nullptr;
    QPlainTextEdit* m_editSend = nullptr;
    QLabel* m_statusParts[3] = {};

    std::unique_ptr<PortDiscovery> m_discovery;
    SupplyTracker m_supplies;
    std::unique_ptr<PortOpening> m_opening;
};
