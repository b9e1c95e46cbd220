#include "modbus/mbusdlg.h"

#include "app/cvomopwm_endlg.h"
#include "modbus/float_order.h"
#include "modbus/modbus_transaction.h"
#include "common/text_to_float.h"
#include "res/dialog_template.h"
#include "res/template_102.h"
#include "res/template_139.h"
#include "serial/uart_dialog.h"
#include "textcmd/climit_edit.h"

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

QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

float ValueOf(const QLineEdit* edit) {
    return edit == nullptr ? 0.0f : TextToFloat(edit->text().toStdU16String());
}

// Sets a text the operator can also edit, without running the edit's own handlers.
void SetEditText(QLineEdit* edit, const QString& text) {
    if (edit != nullptr) {
        const QSignalBlocker block(edit);
        edit->setText(text);
    }
}

} // namespace

mbusdlg::mbusdlg(QWidget* parent) : QWidget(parent) {
    // The four value edits are numeric edits.
    BuildDialog(Template139(), this, [](const DialogControl& c, QWidget* dialog) -> QWidget* {
        for (const EditPair& pair : kEditPairs) {
            if (c.id == pair.panelId)
                return new CLimitEdit(dialog);
        }
        return nullptr;
    });
    OnInitDialog();
}

mbusdlg::~mbusdlg() = default;

void mbusdlg::OnInitDialog() {
    for (const CoilEntry& coil : kCoilMap) {
        auto* list = ControlAs<QComboBox>(this, coil.listId);
        if (list != nullptr) {
            const QSignalBlocker block(list);
            if (coil.readOnly) {
                list->addItem(ToQString(kReadOnlyCoilChoice));
            } else {
                for (std::u16string_view item : kCoilChoices)
                    list->addItem(ToQString(item));
            }
            list->setCurrentIndex(0);
        }
        if (auto* button = ControlAs<QPushButton>(this, coil.buttonId)) {
            connect(button, &QPushButton::clicked, this, [this, &coil] { OnCoilButton(coil); });
        }
    }
    for (int id : kHiddenIds) {
        if (QWidget* control = FindControl(this, id))
            control->hide();
    }

    m_editSetV = ControlAs<CLimitEdit>(this, 1020);
    m_editSetI = ControlAs<CLimitEdit>(this, 1021);
    m_editSetOvp = ControlAs<CLimitEdit>(this, 1022);
    m_editSetOcp = ControlAs<CLimitEdit>(this, 1023);
    for (CLimitEdit* edit : {m_editSetV, m_editSetI, m_editSetOvp, m_editSetOcp}) {
        edit->SetTypedLimit(kValueEditTypedLimit);
        // The panel cuts the value itself, to the write maximum of the row's register pair.
        connect(edit, &CLimitEdit::editLeft, this, [this, edit] { OnEditKillFocus(edit); });
    }

    for (const RegisterEntry& entry : kRegisterMap) {
        if (auto* read = ControlAs<QPushButton>(this, entry.readButtonId)) {
            connect(read, &QPushButton::clicked, this, [this, &entry] { OnReadButton(entry); });
        }
        if (auto* write = ControlAs<QPushButton>(this, entry.writeButtonId)) {
            connect(write, &QPushButton::clicked, this, [this, &entry] { OnWriteButton(entry); });
        }
    }
    for (const FloatOrderChoice& choice : kFloatOrderChoices) {
        if (auto* radio = ControlAs<QRadioButton>(this, choice.radioId)) {
            const int order = choice.index;
            connect(radio, &QRadioButton::clicked, this, [this, order] { OnOrderRadio(order); });
        }
    }

    m_display = ControlAs<QLabel>(this, kIdDisplay);
    m_display->setTextFormat(Qt::PlainText);
}

void mbusdlg::setVisible(bool visible) {
    // Only a real change of the panel's own state counts, as with the platform's show message;
    // the main window being shown, minimised or closed is no such change. The panel is created
    // hidden, so hiding it before it was ever shown changes nothing.
    const bool shown = testAttribute(Qt::WA_WState_ExplicitShowHide) && !isHidden();
    const bool changes = visible != shown;
    if (changes) {
        m_mainWnd = CVomoPwm_ENDlg::MainWindow();
        CVomoPwm_ENDlg* main = MainWnd();
        for (const EditPair& pair : kEditPairs) {
            const auto* source = main ? ControlAs<QLineEdit>(main, pair.mainId) : nullptr;
            if (source != nullptr)
                SetEditText(ControlAs<QLineEdit>(this, pair.panelId), source->text());
        }
    }
    QWidget::setVisible(visible);
    if (changes)
        OnShowWindow();
}

void mbusdlg::OnShowWindow() {
    for (const FloatOrderChoice& choice : kFloatOrderChoices) {
        if (choice.index != m_floatOrder)
            continue;
        if (auto* radio = ControlAs<QRadioButton>(this, choice.radioId))
            radio->setChecked(true);
        OnOrderRadio(choice.index);
    }
}

void mbusdlg::OnCoilButton(const CoilEntry& coil) {
    uart_dialog* page = Page();
    const auto* list = ControlAs<QComboBox>(this, coil.listId);
    if (page == nullptr || list == nullptr)
        return;
    SendModbusFrame(*page, BuildCoilFrame(Slave(), coil, list->currentIndex()));
}

void mbusdlg::OnWriteButton(const RegisterEntry& entry) {
    uart_dialog* page = Page();
    if (page == nullptr)
        return;
    const float value = ValueOf(ControlAs<QLineEdit>(this, entry.sourceEditId));
    // An order outside 0..3 has no byte layout: nothing is sent.
    if (const auto frame = BuildValueWrite(Slave(), entry, value, m_floatOrder))
        SendModbusFrame(*page, *frame);
}

void mbusdlg::OnReadButton(const RegisterEntry& entry) {
    uart_dialog* page = Page();
    if (page == nullptr)
        return;
    const auto bytes = QueryHolding(*page, Slave(), entry.address);
    if (!bytes)
        return;
    const auto line = ReadDisplayLine(entry, *bytes, m_floatOrder);
    if (!line)
        return;
    // Each accepted read replaces the line of the one before.
    SetDisplay(m_orderText + *line);
    repaint();
}

void mbusdlg::OnOrderRadio(int order) {
    m_floatOrder = order;
    m_orderText = FormatOrderText(ValueOf(ControlAs<QLineEdit>(this, kIdVoltageValueEdit)), order);
    SetDisplay(m_orderText);
}

void mbusdlg::OnEditKillFocus(CLimitEdit* edit) {
    const int id = ControlIdOf(edit);
    const RegisterEntry* entry = FindRegisterByEdit(id);
    if (entry == nullptr)
        return;
    // A value equal to the maximum stays as typed; text that is no number reads as 0 and stays.
    if (ValueOf(edit) > entry->writeMax)
        SetEditText(edit, ToQString(WriteMaxText(*entry)));
    CVomoPwm_ENDlg* main = MainWnd();
    if (main == nullptr)
        return;
    for (const EditPair& pair : kEditPairs) {
        if (pair.panelId == id)
            SetEditText(ControlAs<QLineEdit>(main, pair.mainId), edit->text());
    }
}

void mbusdlg::keyPressEvent(QKeyEvent* event) {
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

CVomoPwm_ENDlg* mbusdlg::MainWnd() const {
    return m_mainWnd != nullptr ? m_mainWnd : CVomoPwm_ENDlg::MainWindow();
}

uart_dialog* mbusdlg::Page() const {
    CVomoPwm_ENDlg* main = MainWnd();
    return main != nullptr ? main->m_uartPage : nullptr;
}

std::uint8_t mbusdlg::Slave() const {
    const uart_dialog* page = Page();
    return SlaveAddressOf(page != nullptr ? page->rs485Id() : 0);
}

void mbusdlg::SetDisplay(const std::u16string& text) {
    m_displayText = text;
    // The label breaks lines at a line feed; a carriage return would add an empty line.
    QString shown = ToQString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_display->setText(shown);
}
