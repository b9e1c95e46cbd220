#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/float_order_check.h"
#include "core/link/supply_link.h"
#include "core/safety/envelope.h"
#include "panels/command_set_state.h"
#include "panels/modbus_panel_table.h"
#include "panels/operator_channel.h"
#include "panels/setpoint_model.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class SetpointEdit;
class VoltageRampDriver;

// The Modbus panel: the operator switches and asks for the supply's coils (05H, 01H), writes and
// reads its float values (10H, 03H) and picks the float byte order, whose description and the
// last value read stand in the display at the bottom. It lies over the main window's program
// group box and is visible only in Modbus mode.
//
// Its four value edits mirror the setpoint texts: they are filled from them each time the panel
// is shown or hidden, and a value edit's text (cut to the row's maximum) is written back when the
// edit loses the focus. Every frame goes through the operator channel (logged, then written), to
// the command set's slave address; the float byte order is the command set's too. A read never
// holds the UI thread: its value is shown when the reply is complete.
//
// The first value write of a session in a byte order waits for the order to be confirmed from the
// supply's setpoints (FloatOrderCheck): where it is not, the operator is warned and nothing is
// logged or sent, since a write in another order than the supply's sets a value nobody chose.
class ModbusPanel : public QWidget {
    Q_OBJECT
public:
    // The channel, the command set and the setpoint texts outlive the panel.
    ModbusPanel(SupplyLink& link, ExchangeQueue& exchanges, OperatorChannel& channel,
                CommandSetState& commandSet, SetpointTexts& setpoints, QWidget* parent = nullptr);
    ~ModbusPanel() override;

    // Showing and hiding refresh the value edits from the setpoint texts, and, for a float byte
    // order of 0 to 3, mark its radio button and rebuild the description; any other order (only
    // an edited settings file gives one) marks no button, writes nothing and shows no read.
    void setVisible(bool visible) override;

    // The operator's envelope that every value write obeys; the main window's, which outlives
    // the panel. Without one only the supply's own limits apply.
    void setEnvelope(const Envelope& envelope) { m_envelope = &envelope; }

    // The voltage write goes through this at the envelope's RAMP; none: written at once.
    void setVoltageRamp(VoltageRampDriver* ramp) { m_ramp = ramp; }

    // The display's text as the panel keeps it (lines end in "\r\n"), and its base: the last
    // byte-order description.
    const std::u16string& displayText() const { return m_displayText; }
    const std::u16string& orderText() const { return m_orderText; }

signals:
    // The operator picked another float byte order.
    void floatOrderChanged();

private:
    void buildControls();
    void showOrder();
    void onCoilButton(const CoilEntry& coil);
    void onWriteButton(const RegisterEntry& entry);
    void onReadButton(const RegisterEntry& entry);
    void onOrderRadio(int order);
    void onValueEditLeft(SetpointEdit* edit);

    void sendFrame(const ModbusFrame& frame);
    // Sends a value write once its byte order is confirmed; warns and drops it otherwise.
    void sendValueWrite(std::uint8_t slave, const ModbusFrame& frame);
    // The voltage write at RAMP, once the byte order is confirmed; false when it is to be written
    // at once.
    bool rampVoltageWrite(std::uint8_t slave, const RegisterEntry& entry, float value);
    // The slave address of the frames; nothing, with the operator told, when the ID is no usable
    // address.
    std::optional<std::uint8_t> slave();
    void setDisplay(const std::u16string& text);

    SupplyLink& m_link;
    OperatorChannel& m_channel;
    CommandSetState& m_commandSet;
    SetpointTexts& m_setpoints;
    const Envelope* m_envelope = nullptr;
    FloatOrderCheck m_orderCheck;
    std::u16string m_orderText;
    std::u16string m_displayText;
    QLabel* m_display = nullptr;
    VoltageRampDriver* m_ramp = nullptr;
};
