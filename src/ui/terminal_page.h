#pragma once

#include "core/link/supply_link.h"
#include "core/ports/port_discovery.h"
#include "core/ports/supply_tracker.h"
#include "core/serial/port_opening.h"
#include "panels/command_set_state.h"
#include "panels/operator_channel.h"
#include "panels/receive_display.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <span>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class LineView;
class QPlainTextEdit;
class QPushButton;

// The serial terminal page: a view of the link to the supply. It opens and closes the port, shows
// every received byte and the operator channel's command log, as text or hex, with the byte
// counters, and sends what the operator types through that channel. Its "ModBus RS485_ID:" box
// and ID edit set the command set in use; the main window learns of a change through
// modeRequested and rs485IdChanged.
class TerminalPage : public QWidget, public LinkObserver {
    Q_OBJECT
public:
    // The channel and the command set outlive the page.
    TerminalPage(SupplyLink& link, OperatorChannel& channel, CommandSetState& commandSet,
                 QWidget* parent = nullptr);
    ~TerminalPage() override;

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
    // The ID edit was left with another slave address than before.
    void rs485IdChanged();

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

    void showCommandLog();

    SupplyLink& m_link;
    OperatorChannel& m_channel;
    CommandSetState& m_commandSet;

    ReceiveDisplay m_receive;
    QTimer m_frame;
    QElapsedTimer m_shown;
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
