#pragma once

// The main window: the program's only top-level window and its hub. It owns the link to the
// supply and hands it to the windows that use it. On the left, a tab holds the serial terminal
// page, a view of the link, and the Monitor page, which polls the supply through it. On the right
// lies the text command panel (setpoint edits, command buttons and their option lists); the Modbus
// panel occupies the same area, hidden, and setMode swaps the two when the page's Modbus box
// changes. The window loads the settings file at start and saves it when it is closed; closing is
// the only way it ends (Enter and Escape do nothing).
//
// Layers, one way: app -> ui -> panels -> core. The core (src/core) is standard C++ and the OS's
// own API: text, the Modbus protocol, the serial engine, port discovery, the link and the
// settings file. The panels (src/panels) hold the windows' rules keyed by control IDs, without
// Qt. The ui (src/ui) is Qt Widgets: it reads controls, calls the layers below and shows results.

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/safety/envelope.h"
#include "core/settings/ini_file.h"
#include "panels/command_set_state.h"
#include "panels/operator_channel.h"
#include "panels/setpoint_model.h"
#include "panels/setpoint_rules.h"
#include "ui/platform/link_driver.h"

#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <string_view>

class ModbusPanel;
class NetworkShare;
class MonitorPage;
class OutputOffOnClose;
class SequencePage;
class VoltageRampDriver;
class QTabWidget;
class SetpointEdit;
class SupplyStateRow;
class TerminalPage;
struct CommandDef;

class MainWindow : public QDialog, public SetpointTexts {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // "Tavrin  Assistant   V1.0": the window title, which a second copy of the program looks
    // for, and the caption of the program's message boxes.
    static QString title();

    // Text-command mode shows the text command panel and hides the Modbus panel; Modbus mode the
    // reverse. Changes visibility only.
    void setMode(CommandMode mode);

    // Shows the window in its normal state, raises it and gives it the focus (a second copy of
    // the program asked for it).
    void bringToFront();

    // How a command button sends its text command: through the operator channel (logged, then
    // written in the ANSI code page); with the port closed the operator is told and nothing is
    // logged or written. command ends in its line feed.
    void sendTextCommand(std::u16string_view command);

    // OK (Enter where no control takes it) does nothing: the window stays open.
    void accept() override {}

    SupplyLink& link() { return m_link; }
    ExchangeQueue& exchanges() { return m_exchanges; }
    // The command set in use, which the terminal page and the Modbus panel set, and the way the
    // operator's traffic goes out.
    const CommandSetState& commandSetState() const { return m_commandSet; }
    OperatorChannel& operatorChannel() { return m_channel; }
    TerminalPage& terminalPage() const { return *m_terminalPage; }
    ModbusPanel& modbusPanel() const { return *m_modbusPanel; }
    MonitorPage& monitorPage() const { return *m_monitorPage; }
    QTabWidget* tab() const { return m_tab; }
    SequencePage& sequencePage() const { return *m_sequencePage; }
    SetpointEdit* setpointEdit(Setpoint setpoint) const;
    // The voltage set at the envelope's RAMP, for both command panels.
    VoltageRampDriver& voltageRamp() const { return *m_ramp; }
    SupplyStateRow& supplyStateRow() const { return *m_supplyStateRow; }

    // The operator's envelope in force: read from the settings file at start and whenever the
    // Limits dialog changes it. Every setpoint this window or its panels write passes it.
    const Envelope& envelope() const { return m_envelope; }
    // "Limits...": shows the envelope, edits and writes it (read-only when the file is).
    void openLimitsDialog();
    // The port shared on the network ("Network..." edits and writes its setting).
    NetworkShare& networkShare() const { return *m_networkShare; }
    void openNetworkDialog();

    // The working value of a setpoint: its text as read when the operator last left the edit or
    // spun it, before any cut to the limit.
    float setpointValue(Setpoint setpoint) const;

    std::u16string setpointText(Setpoint setpoint) const override;
    void setSetpointText(Setpoint setpoint, std::u16string_view text) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void fillLists();
    void initSetpointEdits();
    void connectCommandPanel();
    void onCommandButton(const CommandDef& command);
    void onSpin(const SetpointDef& def, int delta);
    void createTerminalPage();
    void createModbusPanel();
    void createMonitorPage();
    // The slave address or the float byte order changed: the program's own requests follow.
    void onAddressingChanged();
    // The ramp and the output switched off on close (main_window_safety.cpp).
    void createSafety();
    // The Sequence tab (main_window_sequence.cpp).
    void createSequencePage();
    // While a sequence runs, the operator is asked before a command of the panel changes a
    // setpoint or the output; false when the answer is No.
    bool sequenceAllowsCommand(std::u16string_view command);
    // The VSET button at the envelope's RAMP; false when the value is to go out at once.
    bool rampVoltage(std::u16string_view editText);
    void loadSettingsAtStart();
    void saveSettingsAtClose();
    void createSupplyStateRow();
    void createNetworkShare();
    void loadEnvelope();
    // Nothing when the envelope lets the setpoint command through; otherwise the operator is
    // told why, and nothing is sent.
    bool refusedByEnvelope(const CommandDef& command, std::u16string_view editText);

    // Declared in this order: the driver outlives the link, the link the queue.
    LinkDriver m_driver;
    SupplyLink m_link;
    ExchangeQueue m_exchanges;
    OperatorChannel m_channel{m_link, m_exchanges};
    CommandSetState m_commandSet;
    // They observe the link and go before it.
    std::unique_ptr<VoltageRampDriver> m_ramp;
    std::unique_ptr<OutputOffOnClose> m_offOnClose;

    QTabWidget* m_tab = nullptr;
    TerminalPage* m_terminalPage = nullptr;
    ModbusPanel* m_modbusPanel = nullptr;
    MonitorPage* m_monitorPage = nullptr;
    SequencePage* m_sequencePage = nullptr;
    SupplyStateRow* m_supplyStateRow = nullptr;
    NetworkShare* m_networkShare = nullptr;
    IniFile m_ini;
    Envelope m_envelope;
    std::array<float, kAllSetpoints.size()> m_setpointValues{};
};
