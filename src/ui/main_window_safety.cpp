// The main window's part of the operator's envelope: the voltage set at RAMP and the output
// switched off before the port closes (OFFONEXIT).
#include "ui/main_window.h"

#include "core/safety/envelope.h"
#include "core/safety/output_off.h"
#include "core/text/number_text.h"
#include "panels/control_ids.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/output_events_view.h"
#include "ui/voltage_ramp_driver.h"

#include <optional>

void MainWindow::createSafety() {
    // After the pages and the queue, so that a close writes what they still owe before the off.
    // The envelope in force: as read at start and whenever the Limits dialog changed it.
    const EnvelopeSource envelope = [this] { return m_envelope; };
    m_ramp = std::make_unique<VoltageRampDriver>(m_link, m_exchanges, envelope);
    m_monitorPage->outputEvents().setEnvelopeSource(envelope);
    m_offOnClose = std::make_unique<OutputOffOnClose>(
        m_link, [this, envelope]() -> std::optional<ProtocolChoice> {
            if (!envelope().outputOffOnExit)
                return std::nullopt;
            // The coil write needs no byte order, only an address something answers.
            return m_commandSet.protocolWithoutFloats().choice;
        });
    m_modbusPanel->setVoltageRamp(m_ramp.get());
}

bool MainWindow::rampVoltage(std::u16string_view editText) {
    const float target = textToFloat(editText);
    return m_ramp->setVoltage(
        ProtocolChoice{}, target,
        [this](float, const std::u16string& text) {
            sendTextCommand(composeTextCommand(setpointFacts(Setpoint::Voltage).setCommand, text));
            return m_link.isOpen();
        },
        this);
}
