#pragma once

#include "panels/modbus_panel_table.h"

#include <QWidget>

#include <cstdint>
#include <string>

class SetpointEdit;
class MainWindow;
class QLabel;
class TerminalPage;

// The Modbus panel: the operator switches and asks for the supply's coils (05H, 01H), writes and
// reads its float values (10H, 03H) and picks the float byte order, whose description and the
// last value read stand in the display at the bottom. It lies over the main window's program
// group box and is visible only in Modbus mode.
//
// Its four value edits mirror the main window's setpoint edits: they are filled from them each
// time the panel is shown or hidden, and a panel edit's text (cut to the row's maximum) is copied
// back when the edit loses the focus. Every frame goes out through the terminal page, with the low
// byte of the page's RS485 ID as slave address.
class ModbusPanel : public QWidget {
    Q_OBJECT
public:
    explicit ModbusPanel(QWidget* parent = nullptr);
    ~ModbusPanel() override;

    // Showing and hiding refresh the value edits from the main window, and, for an order of 0 to
    // 3, mark its radio button and rebuild the description.
    void setVisible(bool visible) override;

    // The display's text as the panel keeps it (lines end in "\r\n").
    const std::u16string& displayText() const { return m_displayText; }

    // Set anew each time the panel is shown or hidden.
    MainWindow* m_mainWnd = nullptr;
    // The selected float byte order, 0 to 3; the main window sets it from the settings file, and
    // only an edited file can make it anything else (then no radio button is marked, nothing is
    // written and no read is shown).
    int m_floatOrder = 0;
    // The last byte-order description: the base text of the display.
    std::u16string m_orderText;
    SetpointEdit* m_editSetV = nullptr;
    SetpointEdit* m_editSetI = nullptr;
    SetpointEdit* m_editSetOvp = nullptr;
    SetpointEdit* m_editSetOcp = nullptr;

protected:
    // Enter and Escape neither close nor hide the panel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onInitDialog();
    void onShowWindow();
    void onCoilButton(const CoilEntry& coil);
    void onWriteButton(const RegisterEntry& entry);
    void onReadButton(const RegisterEntry& entry);
    void onOrderRadio(int order);
    void onEditKillFocus(SetpointEdit* edit);

    MainWindow* mainWnd() const;
    TerminalPage* page() const;
    std::uint8_t slave() const;
    void setDisplay(const std::u16string& text);

    std::u16string m_displayText;
    QLabel* m_display = nullptr;
};
