#include "ui/modbus_panel.h"

#include "core/link/holding_read.h"
#include "core/link/operator_exchange.h"
#include "core/protocol/float_order.h"
#include "core/text/number_text.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/modbus_panel_layout.h"
#include "ui/qt_text.h"
#include "ui/voltage_ramp_driver.h"
#include "ui/widgets/dialog_keys.h"
#include "ui/widgets/setpoint_edit.h"
#include "ui/widgets/warning_box.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace {

// Controls the panel keeps out of sight: "Write", "READ", "M12" and the empty list beside it.
constexpr int kHiddenIds[] = {kIdPanelM12List, kIdPanelM12, kIdPanelWrite, kIdPanelRead};

// At most this many characters can be typed into a value edit.
constexpr int kValueEditTypedLimit = 5;

// How long each read that confirms a byte order may wait for its reply. They are the program's own
// reads, not the operator's: a supply answers them in milliseconds, and a busy machine must not
// turn a slow answer into a refused write.
constexpr std::chrono::milliseconds kOrderCheckReplyWait{1000};

float valueOf(const QLineEdit* edit) {
    return edit == nullptr ? 0.0f : textToFloat(toU16View(edit->text()));
}

} // namespace

ModbusPanel::ModbusPanel(SupplyLink& link, ExchangeQueue& exchanges, OperatorChannel& channel,
                         CommandSetState& commandSet, SetpointTexts& setpoints, QWidget* parent)
    : QWidget(parent), m_link(link), m_channel(channel), m_commandSet(commandSet),
      m_setpoints(setpoints), m_orderCheck(link, exchanges) {
    // The four value edits are numeric edits.
    buildDialog(modbusPanelLayout(), this, [](const DialogControl& c, QWidget* dialog) -> QWidget* {
        for (const ValueEdit& edit : kValueEdits) {
            if (c.id == edit.editId)
                return new SetpointEdit(dialog);
        }
        return nullptr;
    });
    buildControls();
    // Enter and Escape neither close nor hide the panel; Enter presses a focused button.
    DialogKeys::install(this);
}

ModbusPanel::~ModbusPanel() = default;

void ModbusPanel::buildControls() {
    for (const CoilEntry& coil : kCoilMap) {
        auto* list = controlAs<QComboBox>(this, coil.listId);
        if (list != nullptr) {
            const QSignalBlocker block(list);
            if (coil.readOnly) {
                list->addItem(toQString(kReadOnlyCoilChoice));
            } else {
                for (std::u16string_view item : kCoilChoices)
                    list->addItem(toQString(item));
            }
            list->setCurrentIndex(0);
        }
        if (auto* button = controlAs<QPushButton>(this, coil.buttonId)) {
            connect(button, &QPushButton::clicked, this, [this, &coil] { onCoilButton(coil); });
        }
    }
    for (int id : kHiddenIds) {
        if (QWidget* control = findControl(this, id))
            control->hide();
    }

    for (const ValueEdit& value : kValueEdits) {
        auto* edit = controlAs<SetpointEdit>(this, value.editId);
        edit->setTypedLimit(kValueEditTypedLimit);
        // The panel cuts the value itself, to the write maximum of the row's register pair.
        connect(edit, &SetpointEdit::editLeft, this, [this, edit] { onValueEditLeft(edit); });
    }

    for (const RegisterEntry& entry : kRegisterMap) {
        if (auto* read = controlAs<QPushButton>(this, entry.readButtonId)) {
            connect(read, &QPushButton::clicked, this, [this, &entry] { onReadButton(entry); });
        }
        if (auto* write = controlAs<QPushButton>(this, entry.writeButtonId)) {
            connect(write, &QPushButton::clicked, this, [this, &entry] { onWriteButton(entry); });
        }
    }
    for (const FloatOrderChoice& choice : kFloatOrderChoices) {
        if (auto* radio = controlAs<QRadioButton>(this, choice.radioId)) {
            const int order = choice.index;
            connect(radio, &QRadioButton::clicked, this, [this, order] { onOrderRadio(order); });
        }
    }

    m_display = controlAs<QLabel>(this, kIdPanelDisplay);
    m_display->setTextFormat(Qt::PlainText);
}

void ModbusPanel::setVisible(bool visible) {
    // Only a real change of the panel's own state counts, as with the platform's show message;
    // the main window being shown, minimised or closed is no such change. The panel is created
    // hidden, so hiding it before it was ever shown changes nothing.
    const bool shown = testAttribute(Qt::WA_WState_ExplicitShowHide) && !isHidden();
    const bool changes = visible != shown;
    if (changes) {
        for (const ValueEdit& value : kValueEdits)
            setEditText(controlAs<QLineEdit>(this, value.editId),
                        toQString(m_setpoints.setpointText(value.setpoint)));
    }
    QWidget::setVisible(visible);
    if (changes)
        showOrder();
}

void ModbusPanel::showOrder() {
    for (const FloatOrderChoice& choice : kFloatOrderChoices) {
        if (choice.index != m_commandSet.floatOrder())
            continue;
        if (auto* radio = controlAs<QRadioButton>(this, choice.radioId))
            radio->setChecked(true);
        onOrderRadio(choice.index);
    }
}

void ModbusPanel::sendFrame(const ModbusFrame& frame) {
    const std::span<const std::uint8_t> bytes(frame.data(), static_cast<std::size_t>(frame.length));
    // With the port closed the frame is only logged.
    m_channel.sendFrame(operatorExchange(bytes));
}

void ModbusPanel::onCoilButton(const CoilEntry& coil) {
    const auto* list = controlAs<QComboBox>(this, coil.listId);
    const auto address = slave();
    if (list != nullptr && address)
        sendFrame(buildCoilFrame(*address, coil, list->currentIndex()));
}

void ModbusPanel::onWriteButton(const RegisterEntry& entry) {
    const float value = valueOf(controlAs<QLineEdit>(this, entry.sourceEditId));
    // Refused before anything is logged or sent, as the text command panel refuses it.
    if (m_envelope != nullptr && entry.setpoint) {
        if (const auto refusal = envelopeRefusal(*m_envelope, *entry.setpoint, value)) {
            showWarning(this, QString::fromStdString(*refusal));
            return;
        }
    }
    const auto address = slave();
    if (!address)
        return;
    if (entry.setpoint == Setpoint::Voltage && rampVoltageWrite(*address, entry, value))
        return;
    // An order outside 0..3 has no byte layout: nothing is sent.
    if (const auto frame = buildValueWrite(*address, entry, value, m_commandSet.floatOrder()))
        sendValueWrite(*address, *frame);
}

void ModbusPanel::sendValueWrite(std::uint8_t slave, const ModbusFrame& frame) {
    // With the port closed the frame is only logged, as every frame then.
    const int order = m_commandSet.floatOrder();
    if (!m_link.isOpen() || m_orderCheck.confirmed(slave, order)) {
        sendFrame(frame);
        return;
    }
    QPointer<ModbusPanel> self(this);
    const QueryTiming timing{kOrderCheckReplyWait, QueryTiming{}.settle};
    m_orderCheck.check(slave, order, timing, [self, frame](const OrderVerdict& verdict) {
        if (self.isNull())
            return;
        if (verdict.outcome == OrderVerdict::Outcome::Confirmed ||
            verdict.outcome == OrderVerdict::Outcome::PortClosed) {
            self->sendFrame(frame);
            return;
        }
        showWarning(self, QStringLiteral("Nothing was written: %1.")
                              .arg(QString::fromStdString(describeVerdict(verdict))));
    });
}

bool ModbusPanel::rampVoltageWrite(std::uint8_t slave, const RegisterEntry& entry, float value) {
    if (m_ramp == nullptr || !m_link.isOpen() || !m_ramp->ramps() ||
        !buildValueWrite(slave, entry, value, m_commandSet.floatOrder()))
        return false;
    QPointer<ModbusPanel> self(this);
    auto start = [self, slave, &entry, value] {
        if (self.isNull())
            return;
        const int order = self->m_commandSet.floatOrder();
        const ProtocolChoice protocol{SupplyProtocol::Modbus, slave, order};
        const bool ramps = self->m_ramp->setVoltage(
            protocol, value,
            [self, slave, &entry, order](float step, const std::u16string&) {
                if (self.isNull())
                    return false;
                if (const auto frame = buildValueWrite(slave, entry, step, order))
                    self->sendFrame(*frame);
                return self->m_link.isOpen();
            },
            self);
        if (!ramps) {
            if (const auto frame = buildValueWrite(slave, entry, value, order))
                self->sendFrame(*frame);
        }
    };
    if (m_orderCheck.confirmed(slave, m_commandSet.floatOrder())) {
        start();
        return true;
    }
    const QueryTiming timing{kOrderCheckReplyWait, QueryTiming{}.settle};
    m_orderCheck.check(
        slave, m_commandSet.floatOrder(), timing, [self, start](const OrderVerdict& verdict) {
            if (self.isNull())
                return;
            if (verdict.outcome == OrderVerdict::Outcome::Confirmed) {
                start();
                return;
            }
            showWarning(self, QStringLiteral("Nothing was written: %1.")
                                  .arg(QString::fromStdString(describeVerdict(verdict))));
        });
    return true;
}

void ModbusPanel::onReadButton(const RegisterEntry& entry) {
    const auto address = slave();
    if (!address)
        return;
    QPointer<ModbusPanel> self(this);
    Exchange read = ringHoldingReadExchange(
        m_link, *address, entry.address, [self, &entry](std::optional<FloatBytes> bytes) {
            if (self.isNull() || !bytes)
                return;
            const auto line = readDisplayLine(entry, *bytes, self->m_commandSet.floatOrder());
            if (!line)
                return;
            // Each accepted read replaces the line of the one before.
            self->setDisplay(self->m_orderText + *line);
        });
    // The request is logged also when the port is closed; then nothing is sent.
    m_channel.sendFrame(std::move(read));
}

void ModbusPanel::onOrderRadio(int order) {
    const bool changed = m_commandSet.setFloatOrder(order);
    m_orderText = formatOrderText(valueOf(controlAs<QLineEdit>(this, kIdPanelVoltageEdit)), order);
    setDisplay(m_orderText);
    if (changed)
        emit floatOrderChanged();
}

void ModbusPanel::onValueEditLeft(SetpointEdit* edit) {
    const int id = controlIdOf(edit);
    const RegisterEntry* entry = findRegisterByEdit(id);
    if (entry == nullptr)
        return;
    // A value equal to the maximum stays as typed; text that is no number reads as 0 and stays.
    if (valueOf(edit) > entry->writeMax())
        setEditText(edit, toQString(writeMaxText(*entry)));
    for (const ValueEdit& value : kValueEdits) {
        if (value.editId == id)
            m_setpoints.setSetpointText(value.setpoint, toU16(edit->text()));
    }
}

std::optional<std::uint8_t> ModbusPanel::slave() {
    const std::optional<std::uint8_t> address = m_commandSet.slave();
    if (!address)
        showWarning(this, toQString(kInvalidIdMessage));
    return address;
}

void ModbusPanel::setDisplay(const std::u16string& text) {
    m_displayText = text;
    // The label breaks lines at a line feed; a carriage return would add an empty line.
    QString shown = toQString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_display->setText(shown);
}
