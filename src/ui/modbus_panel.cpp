#include "ui/modbus_panel.h"

#include "ui/main_window.h"
#include "core/text/number_text.h"
#include "core/protocol/float_order.h"
#include "core/link/holding_read.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/main_window_layout.h"
#include "ui/layout/modbus_panel_layout.h"
#include "ui/terminal_page.h"
#include "ui/widgets/setpoint_edit.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace {

constexpr int kIdDisplay = 1235;
// Controls the panel keeps out of sight: "Write", "READ", "M12" and the empty list beside it.
constexpr int kHiddenIds[] = {1232, 1233, 1205, 1206};

// At most this many characters can be typed into a value edit.
constexpr int kValueEditTypedLimit = 5;

// Each value edit of the panel and the main-window setpoint edit it mirrors.
struct EditPair {
    int panelId;
    int mainId;
};
constexpr EditPair kEditPairs[] = {
    {1020, kIdEditVoltage},
    {1021, kIdEditCurrent},
    {1022, kIdEditOvp},
    {1023, kIdEditOcp},
};

// The value edit the voltage row writes from: its value is the one the order description shows.
constexpr int kIdVoltageValueEdit = 1020;

QString toQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

float valueOf(const QLineEdit* edit) {
    return edit == nullptr ? 0.0f : textToFloat(edit->text().toStdU16String());
}

// Sets a text the operator can also edit, without running the edit's own handlers.
void setEditText(QLineEdit* edit, const QString& text) {
    if (edit != nullptr) {
        const QSignalBlocker block(edit);
        edit->setText(text);
    }
}

} // namespace

ModbusPanel::ModbusPanel(QWidget* parent) : QWidget(parent) {
    // The four value edits are numeric edits.
    buildDialog(modbusPanelLayout(), this, [](const DialogControl& c, QWidget* dialog) -> QWidget* {
        for (const EditPair& pair : kEditPairs) {
            if (c.id == pair.panelId)
                return new SetpointEdit(dialog);
        }
        return nullptr;
    });
    onInitDialog();
}

ModbusPanel::~ModbusPanel() = default;

void ModbusPanel::onInitDialog() {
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

    m_editSetV = controlAs<SetpointEdit>(this, 1020);
    m_editSetI = controlAs<SetpointEdit>(this, 1021);
    m_editSetOvp = controlAs<SetpointEdit>(this, 1022);
    m_editSetOcp = controlAs<SetpointEdit>(this, 1023);
    for (SetpointEdit* edit : {m_editSetV, m_editSetI, m_editSetOvp, m_editSetOcp}) {
        edit->setTypedLimit(kValueEditTypedLimit);
        // The panel cuts the value itself, to the write maximum of the row's register pair.
        connect(edit, &SetpointEdit::editLeft, this, [this, edit] { onEditKillFocus(edit); });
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

    m_display = controlAs<QLabel>(this, kIdDisplay);
    m_display->setTextFormat(Qt::PlainText);
}

void ModbusPanel::setVisible(bool visible) {
    // Only a real change of the panel's own state counts, as with the platform's show message;
    // the main window being shown, minimised or closed is no such change. The panel is created
    // hidden, so hiding it before it was ever shown changes nothing.
    const bool shown = testAttribute(Qt::WA_WState_ExplicitShowHide) && !isHidden();
    const bool changes = visible != shown;
    if (changes) {
        m_mainWnd = MainWindow::mainWindow();
        MainWindow* main = mainWnd();
        for (const EditPair& pair : kEditPairs) {
            const auto* source = main ? controlAs<QLineEdit>(main, pair.mainId) : nullptr;
            if (source != nullptr)
                setEditText(controlAs<QLineEdit>(this, pair.panelId), source->text());
        }
    }
    QWidget::setVisible(visible);
    if (changes)
        onShowWindow();
}

void ModbusPanel::onShowWindow() {
    for (const FloatOrderChoice& choice : kFloatOrderChoices) {
        if (choice.index != m_floatOrder)
            continue;
        if (auto* radio = controlAs<QRadioButton>(this, choice.radioId))
            radio->setChecked(true);
        onOrderRadio(choice.index);
    }
}

void ModbusPanel::onCoilButton(const CoilEntry& coil) {
    TerminalPage* page = this->page();
    const auto* list = controlAs<QComboBox>(this, coil.listId);
    if (page == nullptr || list == nullptr)
        return;
    sendModbusFrame(*page, buildCoilFrame(slave(), coil, list->currentIndex()));
}

void ModbusPanel::onWriteButton(const RegisterEntry& entry) {
    TerminalPage* page = this->page();
    if (page == nullptr)
        return;
    const float value = valueOf(controlAs<QLineEdit>(this, entry.sourceEditId));
    // An order outside 0..3 has no byte layout: nothing is sent.
    if (const auto frame = buildValueWrite(slave(), entry, value, m_floatOrder))
        sendModbusFrame(*page, *frame);
}

void ModbusPanel::onReadButton(const RegisterEntry& entry) {
    TerminalPage* page = this->page();
    if (page == nullptr)
        return;
    const auto bytes = queryHolding(*page, slave(), entry.address);
    if (!bytes)
        return;
    const auto line = readDisplayLine(entry, *bytes, m_floatOrder);
    if (!line)
        return;
    // Each accepted read replaces the line of the one before.
    setDisplay(m_orderText + *line);
    repaint();
}

void ModbusPanel::onOrderRadio(int order) {
    m_floatOrder = order;
    m_orderText = formatOrderText(valueOf(controlAs<QLineEdit>(this, kIdVoltageValueEdit)), order);
    setDisplay(m_orderText);
}

void ModbusPanel::onEditKillFocus(SetpointEdit* edit) {
    const int id = controlIdOf(edit);
    const RegisterEntry* entry = findRegisterByEdit(id);
    if (entry == nullptr)
        return;
    // A value equal to the maximum stays as typed; text that is no number reads as 0 and stays.
    if (valueOf(edit) > entry->writeMax)
        setEditText(edit, toQString(writeMaxText(*entry)));
    MainWindow* main = mainWnd();
    if (main == nullptr)
        return;
    for (const EditPair& pair : kEditPairs) {
        if (pair.panelId == id)
            setEditText(controlAs<QLineEdit>(main, pair.mainId), edit->text());
    }
}

void ModbusPanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

MainWindow* ModbusPanel::mainWnd() const {
    return m_mainWnd != nullptr ? m_mainWnd : MainWindow::mainWindow();
}

TerminalPage* ModbusPanel::page() const {
    MainWindow* main = mainWnd();
    return main != nullptr ? main->m_uartPage : nullptr;
}

std::uint8_t ModbusPanel::slave() const {
    const TerminalPage* page = this->page();
    return slaveAddressOf(page != nullptr ? page->rs485Id() : 0);
}

void ModbusPanel::setDisplay(const std::u16string& text) {
    m_displayText = text;
    // The label breaks lines at a line feed; a carriage return would add an empty line.
    QString shown = toQString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_display->setText(shown);
}
