#pragma once

// The main window: the program's only top-level window and its hub. On the left, a tab control
// holds the serial terminal page (TerminalPage), which owns the serial port. On the right lies the
// text command panel (setpoint edits, command buttons and their option lists); the Modbus panel
// occupies the same area, hidden, and ShowCommandPanel swaps the two when the page's Modbus box
// changes. The window loads the settings file at start and saves it when it is closed; closing is
// the only way it ends (Enter and Escape do nothing).

#include "core/settings/ini_file.h"
#include "ui/modbus_panel.h"
#include "ui/widgets/setpoint_edit.h"

#include <QDialog>
#include <QString>

#include <string_view>

class QLineEdit;
class QTabWidget;
struct CommandDef;
class TerminalPage;

class MainWindow : public QDialog {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // "Tavrin  Assistant   V1.0": the window title, which a second copy of the program looks
    // for, and the caption of the program's message boxes.
    static QString title();

    // The application's main window while one exists (the last one constructed), else nullptr.
    static MainWindow* mainWindow();

    // 1: text-command mode (text command panel shown, Modbus panel hidden); 0: Modbus mode.
    // Changes visibility only.
    void showCommandPanel(int show);

    // Shows the window in its normal state, raises it and gives it the focus (a second copy of
    // the program asked for it).
    void bringToFront();

    // The one way a text command is sent: with the port open it is logged in the terminal page's
    // command log and written in the ANSI code page; with the port closed the operator is told
    // and nothing is logged or written. command ends in its line feed.
    void sendTextCommand(std::u16string_view command);

    // OK (Enter where no control takes it) does nothing: the window stays open.
    void accept() override {}

    QTabWidget* m_tab = nullptr;
    TerminalPage* m_uartPage = nullptr;
    ModbusPanel* m_modbusPanel = nullptr;
    SetpointEdit* m_editVoltage = nullptr;
    SetpointEdit* m_editCurrent = nullptr;
    SetpointEdit* m_editOvp = nullptr;
    SetpointEdit* m_editOcp = nullptr;
    IniFile m_ini;
    float m_voltage = 0.0f;
    float m_current = 0.0f;
    float m_ovp = 0.0f;
    float m_ocp = 0.0f;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onInitDialog();
    void fillLists();
    void initSetpointEdits();
    void connectCommandPanel();
    void onCommandButton(const CommandDef& command);
    void onSpin(const SetpointDef& def, int delta);
    float* setpointOf(const SetpointDef& def);
    void createTerminalPage();
    void createModbusPanel();
    void loadSettingsAtStart();
    void saveSettingsAtClose();
    QLineEdit* rs485IdEdit() const;
};
