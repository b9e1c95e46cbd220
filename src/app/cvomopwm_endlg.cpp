#include "app/cvomopwm_endlg.h"

#include "app/settings.h"
#include "common/ansi_text.h"
#include "res/dialog_template.h"
#include "res/template_102.h"
#include "res/template_129.h"
#include "res/up_down_control.h"
#include "serial/uart_dialog.h"
#include "textcmd/command_set.h"
#include "textcmd/setpoint_rules.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

// The resources live in the GUI library; a static library's resources need registering once.
static void InitResources() {
    Q_INIT_RESOURCE(tavrin);
}

namespace {

CVomoPwm_ENDlg* g_mainWindow = nullptr;

constexpr char kTabCaption[] = "Serial Debuger";

QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
    return text.toStdU16String();
}

// Sets a text the operator can also edit, without running the edit's own handlers.
void SetEditText(QLineEdit* edit, const QString& text) {
    if (edit != nullptr) {
        const QSignalBlocker block(edit);
        edit->setText(text);
    }
}

// A child dialog's widget placed at an exact rectangle of its owner, whatever its template size.
void PlaceAt(QWidget* page, const QRect& rect) {
    page->setMinimumSize(0, 0);
    page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    page->setGeometry(rect);
}

} // namespace

CVomoPwm_ENDlg::CVomoPwm_ENDlg(QWidget* parent) : QDialog(parent) {
    InitResources();
    g_mainWindow = this;
    // A dialog with a title bar, system menu and minimise button; no maximise, no sizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // The four setpoint edits are numeric edits; every other control is the builder's own.
    BuildDialog(Template102(), this, [](const DialogControl& control, QWidget* dialog) {
        const bool setpoint =
            control.kind == ControlKind::Edit && FindSetpointByEdit(control.id) != nullptr;
        return setpoint ? static_cast<QWidget*>(new CLimitEdit(dialog)) : nullptr;
    });
    OnInitDialog();
}

CVomoPwm_ENDlg::~CVomoPwm_ENDlg() {
    if (g_mainWindow == this) {
        g_mainWindow = nullptr;
    }
}

QString CVomoPwm_ENDlg::Title() {
    return QStringLiteral("Tavrin  Assistant   V1.0");
}

CVomoPwm_ENDlg* CVomoPwm_ENDlg::MainWindow() {
    return g_mainWindow;
}

void CVomoPwm_ENDlg::OnInitDialog() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        icon.addFile(QStringLiteral(":/icons/tavrin_%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
    m_ini.SetPath(kSettingsPath);
    setWindowTitle(Title());
    FillLists();
    InitSetpointEdits();
    ConnectCommandPanel();
    CreateTerminalPage();
    CreateModbusPanel();
    // The page and the panel join the focus chain where they lie on screen.
    ApplyTabOrder(this);
    LoadSettingsAtStart();
}

void CVomoPwm_ENDlg::FillLists() {
    for (const ListDef& list : CommandLists()) {
        auto* combo = ControlAs<QComboBox>(this, list.listId);
        if (combo == nullptr) {
            continue;
        }
        const QSignalBlocker block(combo);
        for (std::u16string_view item : list.items) {
            combo->addItem(ToQString(item));
        }
        combo->setCurrentIndex(list.selected);
    }
}

void CVomoPwm_ENDlg::InitSetpointEdits() {
    m_editVoltage = ControlAs<CLimitEdit>(this, kIdEditVoltage);
    m_editCurrent = ControlAs<CLimitEdit>(this, kIdEditCurrent);
    m_editOvp = ControlAs<CLimitEdit>(this, kIdEditOvp);
    m_editOcp = ControlAs<CLimitEdit>(this, kIdEditOcp);
    for (const SetpointDef& def : Setpoints()) {
        auto* edit = ControlAs<CLimitEdit>(this, def.editId);
        float* setpoint = SetpointOf(def);
        *setpoint = def.initial;
        edit->SetTypedLimit(kTypedCharLimit);
        edit->SetLimit(def);
        edit->SetProgramText(ToQString(FormatSetpoint(def, *setpoint)));
        // Leaving the edit reads its text into the setpoint (the value before any cut).
        connect(edit, &CLimitEdit::editLeft, this, [setpoint](float value) { *setpoint = value; });
        if (auto* spin = ControlAs<UpDownControl>(this, def.spinId)) {
            connect(spin, &UpDownControl::deltaPos, this,
                    [this, &def](int delta) { OnSpin(def, delta); });
        }
    }
}

float* CVomoPwm_ENDlg::SetpointOf(const SetpointDef& def) {
    switch (def.editId) {
    case kIdEditVoltage:
        return &m_voltage;
    case kIdEditCurrent:
        return &m_current;
    case kIdEditOvp:
        return &m_ovp;
    default:
        return &m_ocp;
    }
}

void CVomoPwm_ENDlg::OnSpin(const SetpointDef& def, int delta) {
    auto* edit = ControlAs<CLimitEdit>(this, def.editId);
    const SetpointUpdate update = SpinStep(def, ToU16(edit->text()), delta);
    *SetpointOf(def) = update.setpoint;
    edit->SetProgramText(ToQString(update.text));
}

void CVomoPwm_ENDlg::ConnectCommandPanel() {
    // One connection per button, to its row of the command table.
    for (const CommandDef& command : CommandSet()) {
        if (auto* button = ControlAs<QPushButton>(this, command.buttonId)) {
            connect(button, &QPushButton::clicked, this,
                    [this, &command] { OnCommandButton(command); });
        }
    }
    // The operator's new "RCL" value becomes the "SAV" value as well; not the reverse.
    auto* rcl = ControlAs<QComboBox>(this, kRclListId);
    auto* sav = ControlAs<QComboBox>(this, kSavListId);
    connect(rcl, &QComboBox::activated, sav, [sav](int index) {
        const QSignalBlocker block(sav);
        sav->setCurrentIndex(index);
    });
}

void CVomoPwm_ENDlg::OnCommandButton(const CommandDef& command) {
    std::u16string editText;
    int listIndex = -1;
    if (command.argument == CommandArgument::kEditText) {
        editText = ToU16(ControlAs<QLineEdit>(this, command.sourceId)->text());
    } else if (command.argument != CommandArgument::kNone) {
        listIndex = ControlAs<QComboBox>(this, command.sourceId)->currentIndex();
    }
    const std::u16string text = ComposeCommand(command, editText, listIndex);
    if (!text.empty()) {
        SendTextCommand(text);
    }
}

void CVomoPwm_ENDlg::SendTextCommand(std::u16string_view command) {
    if (m_uartPage->IsOpen()) {
        m_uartPage->EchoCommand(command);
    }
    const Bytes bytes = TextToAnsi(command);
    if (!m_uartPage->IsOpen()) {
        QMessageBox box(QMessageBox::Warning, Title(), ToQString(kPortClosedMessage),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    m_uartPage->SendRaw(bytes.data(), static_cast<int>(bytes.size()));
}

void CVomoPwm_ENDlg::CreateTerminalPage() {
    m_tab = ControlAs<QTabWidget>(this, kIdTab);
    m_uartPage = new uart_dialog(m_tab);
    // The tab widget places the page below its tab, across its whole client area.
    m_uartPage->setMinimumSize(0, 0);
    m_uartPage->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_tab->addTab(m_uartPage, QString::fromLatin1(kTabCaption));
    m_tab->setCurrentIndex(0);
    connect(m_uartPage, &uart_dialog::commandPanelRequested, this,
            &CVomoPwm_ENDlg::ShowCommandPanel);
}

void CVomoPwm_ENDlg::CreateModbusPanel() {
    m_modbusPanel = new mbusdlg(this);
    // Opaque, so that it covers the group box it lies on.
    m_modbusPanel->setAutoFillBackground(true);
    PlaceAt(m_modbusPanel, FindControl(this, kIdProgramGroup)->geometry());
    m_modbusPanel->hide();
}

void CVomoPwm_ENDlg::ShowCommandPanel(int show) {
    for (int id : CommandPanelControlIds()) {
        if (QWidget* control = FindControl(this, id)) {
            control->setVisible(show != 0);
        }
    }
    m_modbusPanel->setVisible(show == 0);
}

void CVomoPwm_ENDlg::BringToFront() {
    showNormal();
    raise();
    activateWindow();
}

QLineEdit* CVomoPwm_ENDlg::Rs485IdEdit() const {
    return ControlAs<QLineEdit>(m_uartPage, kIdRs485Id);
}

void CVomoPwm_ENDlg::LoadSettingsAtStart() {
    SettingsRecord current;
    current.ovp = ToU16(m_editOvp->text());
    current.ocp = ToU16(m_editOcp->text());
    const LoadResult loaded = LoadSettings(m_ini, current);
    SetEditText(m_editVoltage, ToQString(loaded.values.vset));
    SetEditText(m_editCurrent, ToQString(loaded.values.iset));
    if (loaded.SetsOvpOcp()) {
        SetEditText(m_editOvp, ToQString(loaded.values.ovp));
        SetEditText(m_editOcp, ToQString(loaded.values.ocp));
    }
    SetEditText(Rs485IdEdit(), ToQString(loaded.values.id));
    if (loaded.SetsRs485Id()) {
        m_uartPage->setRs485Id(kFirstRunRs485Id);
    }
    m_modbusPanel->m_floatOrder = loaded.values.floatOrder;
}

void CVomoPwm_ENDlg::SaveSettingsAtClose() {
    SettingsRecord record;
    record.vset = ToU16(m_editVoltage->text());
    record.iset = ToU16(m_editCurrent->text());
    record.ovp = ToU16(m_editOvp->text());
    record.ocp = ToU16(m_editOcp->text());
    record.id = ToU16(Rs485IdEdit()->text());
    record.floatOrder = m_modbusPanel->m_floatOrder;
    SaveSettings(m_ini, record);
}

void CVomoPwm_ENDlg::keyPressEvent(QKeyEvent* event) {
    // Escape would cancel the dialog; Enter would look for a default button (there is none).
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CVomoPwm_ENDlg::closeEvent(QCloseEvent* event) {
    // The port closes first, which drops DTR; its monitor thread is not waited for.
    if (m_uartPage->port().IsOpen()) {
        m_uartPage->port().Close();
    }
    SaveSettingsAtClose();
    QDialog::closeEvent(event);
}
