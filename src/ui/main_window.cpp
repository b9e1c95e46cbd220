#include "ui/main_window.h"

#include "core/settings/settings.h"
#include "core/text/code_page.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/main_window_layout.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/widgets/up_down_control.h"
#include "ui/terminal_page.h"
#include "panels/command_table.h"
#include "panels/setpoint_rules.h"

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
static void initResources() {
    Q_INIT_RESOURCE(tavrin);
}

namespace {

MainWindow* g_mainWindow = nullptr;

constexpr char kTabCaption[] = "Serial Debuger";

QString toQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::u16string toU16(const QString& text) {
    return text.toStdU16String();
}

// Sets a text the operator can also edit, without running the edit's own handlers.
void setEditText(QLineEdit* edit, const QString& text) {
    if (edit != nullptr) {
        const QSignalBlocker block(edit);
        edit->setText(text);
    }
}

// A child dialog's widget placed at an exact rectangle of its owner, whatever its template size.
void placeAt(QWidget* page, const QRect& rect) {
    page->setMinimumSize(0, 0);
    page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    page->setGeometry(rect);
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QDialog(parent) {
    initResources();
    g_mainWindow = this;
    // A dialog with a title bar, system menu and minimise button; no maximise, no sizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // The four setpoint edits are numeric edits; every other control is the builder's own.
    buildDialog(mainWindowLayout(), this, [](const DialogControl& control, QWidget* dialog) {
        const bool setpoint =
            control.kind == ControlKind::Edit && findSetpointByEdit(control.id) != nullptr;
        return setpoint ? static_cast<QWidget*>(new SetpointEdit(dialog)) : nullptr;
    });
    onInitDialog();
}

MainWindow::~MainWindow() {
    if (g_mainWindow == this) {
        g_mainWindow = nullptr;
    }
}

QString MainWindow::title() {
    return QStringLiteral("Tavrin  Assistant   V1.0");
}

MainWindow* MainWindow::mainWindow() {
    return g_mainWindow;
}

void MainWindow::onInitDialog() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        icon.addFile(QStringLiteral(":/icons/tavrin_%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
    m_ini.setPath(kSettingsPath);
    setWindowTitle(title());
    fillLists();
    initSetpointEdits();
    connectCommandPanel();
    createTerminalPage();
    createModbusPanel();
    // The page and the panel join the focus chain where they lie on screen.
    applyTabOrder(this);
    loadSettingsAtStart();
}

void MainWindow::fillLists() {
    for (const ListDef& list : commandLists()) {
        auto* combo = controlAs<QComboBox>(this, list.listId);
        if (combo == nullptr) {
            continue;
        }
        const QSignalBlocker block(combo);
        for (std::u16string_view item : list.items) {
            combo->addItem(toQString(item));
        }
        combo->setCurrentIndex(list.selected);
    }
}

void MainWindow::initSetpointEdits() {
    m_editVoltage = controlAs<SetpointEdit>(this, kIdEditVoltage);
    m_editCurrent = controlAs<SetpointEdit>(this, kIdEditCurrent);
    m_editOvp = controlAs<SetpointEdit>(this, kIdEditOvp);
    m_editOcp = controlAs<SetpointEdit>(this, kIdEditOcp);
    for (const SetpointDef& def : setpoints()) {
        auto* edit = controlAs<SetpointEdit>(this, def.editId);
        float* setpoint = setpointOf(def);
        *setpoint = def.initial;
        edit->setTypedLimit(kTypedCharLimit);
        edit->setLimit(def);
        edit->setProgramText(toQString(formatSetpoint(def, *setpoint)));
        // Leaving the edit reads its text into the setpoint (the value before any cut).
        connect(edit, &SetpointEdit::editLeft, this, [setpoint](float value) { *setpoint = value; });
        if (auto* spin = controlAs<UpDownControl>(this, def.spinId)) {
            connect(spin, &UpDownControl::deltaPos, this,
                    [this, &def](int delta) { onSpin(def, delta); });
        }
    }
}

float* MainWindow::setpointOf(const SetpointDef& def) {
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

void MainWindow::onSpin(const SetpointDef& def, int delta) {
    auto* edit = controlAs<SetpointEdit>(this, def.editId);
    const SetpointUpdate update = spinStep(def, toU16(edit->text()), delta);
    *setpointOf(def) = update.setpoint;
    edit->setProgramText(toQString(update.text));
}

void MainWindow::connectCommandPanel() {
    // One connection per button, to its row of the command table.
    for (const CommandDef& command : commandSet()) {
        if (auto* button = controlAs<QPushButton>(this, command.buttonId)) {
            connect(button, &QPushButton::clicked, this,
                    [this, &command] { onCommandButton(command); });
        }
    }
    // The operator's new "RCL" value becomes the "SAV" value as well; not the reverse.
    auto* rcl = controlAs<QComboBox>(this, kRclListId);
    auto* sav = controlAs<QComboBox>(this, kSavListId);
    connect(rcl, &QComboBox::activated, sav, [sav](int index) {
        const QSignalBlocker block(sav);
        sav->setCurrentIndex(index);
    });
}

void MainWindow::onCommandButton(const CommandDef& command) {
    std::u16string editText;
    int listIndex = -1;
    if (command.argument == CommandArgument::kEditText) {
        editText = toU16(controlAs<QLineEdit>(this, command.sourceId)->text());
    } else if (command.argument != CommandArgument::kNone) {
        listIndex = controlAs<QComboBox>(this, command.sourceId)->currentIndex();
    }
    const std::u16string text = composeCommand(command, editText, listIndex);
    if (!text.empty()) {
        sendTextCommand(text);
    }
}

void MainWindow::sendTextCommand(std::u16string_view command) {
    if (m_uartPage->isOpen()) {
        m_uartPage->echoCommand(command);
    }
    const Bytes bytes = textToAnsi(command);
    if (!m_uartPage->isOpen()) {
        QMessageBox box(QMessageBox::Warning, title(), toQString(kPortClosedMessage),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    m_uartPage->sendRaw(bytes.data(), static_cast<int>(bytes.size()));
}

void MainWindow::createTerminalPage() {
    m_tab = controlAs<QTabWidget>(this, kIdTab);
    m_uartPage = new TerminalPage(m_tab);
    // The tab widget places the page below its tab, across its whole client area.
    m_uartPage->setMinimumSize(0, 0);
    m_uartPage->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_tab->addTab(m_uartPage, QString::fromLatin1(kTabCaption));
    m_tab->setCurrentIndex(0);
    connect(m_uartPage, &TerminalPage::commandPanelRequested, this,
            &MainWindow::showCommandPanel);
}

void MainWindow::createModbusPanel() {
    m_modbusPanel = new ModbusPanel(this);
    // Opaque, so that it covers the group box it lies on.
    m_modbusPanel->setAutoFillBackground(true);
    placeAt(m_modbusPanel, findControl(this, kIdProgramGroup)->geometry());
    m_modbusPanel->hide();
}

void MainWindow::showCommandPanel(int show) {
    for (int id : commandPanelControlIds()) {
        if (QWidget* control = findControl(this, id)) {
            control->setVisible(show != 0);
        }
    }
    m_modbusPanel->setVisible(show == 0);
}

void MainWindow::bringToFront() {
    showNormal();
    raise();
    activateWindow();
}

QLineEdit* MainWindow::rs485IdEdit() const {
    return controlAs<QLineEdit>(m_uartPage, kIdRs485Id);
}

void MainWindow::loadSettingsAtStart() {
    SettingsRecord current;
    current.ovp = toU16(m_editOvp->text());
    current.ocp = toU16(m_editOcp->text());
    const LoadResult loaded = loadSettings(m_ini, current);
    setEditText(m_editVoltage, toQString(loaded.values.vset));
    setEditText(m_editCurrent, toQString(loaded.values.iset));
    if (loaded.setsOvpOcp()) {
        setEditText(m_editOvp, toQString(loaded.values.ovp));
        setEditText(m_editOcp, toQString(loaded.values.ocp));
    }
    setEditText(rs485IdEdit(), toQString(loaded.values.id));
    if (loaded.setsRs485Id()) {
        m_uartPage->setRs485Id(kFirstRunRs485Id);
    }
    m_modbusPanel->m_floatOrder = loaded.values.floatOrder;
}

void MainWindow::saveSettingsAtClose() {
    SettingsRecord record;
    record.vset = toU16(m_editVoltage->text());
    record.iset = toU16(m_editCurrent->text());
    record.ovp = toU16(m_editOvp->text());
    record.ocp = toU16(m_editOcp->text());
    record.id = toU16(rs485IdEdit()->text());
    record.floatOrder = m_modbusPanel->m_floatOrder;
    saveSettings(m_ini, record);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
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

void MainWindow::closeEvent(QCloseEvent* event) {
    // The port closes first, which drops DTR; its monitor thread is not waited for.
    if (m_uartPage->port().isOpen()) {
        m_uartPage->port().close();
    }
    saveSettingsAtClose();
    QDialog::closeEvent(event);
}
