#include "ui/main_window.h"

#include "core/safety/output_off.h"
#include "core/settings/monitor_settings.h"
#include "core/settings/network_settings.h"
#include "core/settings/settings.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"
#include "panels/command_table.h"
#include "panels/setpoint_rules.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/main_window_layout.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/limits_dialog.h"
#include "ui/modbus_panel.h"
#include "ui/monitor_page.h"
#include "ui/network_dialog.h"
#include "ui/network_share.h"
#include "ui/qt_text.h"
#include "ui/sequence_page.h"
#include "ui/supply_state_row.h"
#include "ui/terminal_page.h"
#include "ui/voltage_ramp_driver.h"
#include "ui/widgets/dialog_keys.h"
#include "ui/widgets/setpoint_edit.h"
#include "ui/widgets/up_down_control.h"
#include "ui/widgets/warning_box.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>

// The resources live in the GUI library; a static library's resources need registering once.
static void initResources() {
    Q_INIT_RESOURCE(tavrin);
}

namespace {

constexpr char kTabCaption[] = "Serial Debuger";
constexpr char kMonitorTabCaption[] = "Monitor";

// A child dialog's widget placed at an exact rectangle of its owner, whatever its template size.
void placeAt(QWidget* page, const QRect& rect) {
    page->setMinimumSize(0, 0);
    page->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    page->setGeometry(rect);
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QDialog(parent), m_link(m_driver.wake()), m_exchanges(m_link, m_driver) {
    m_driver.attach(&m_link, &m_exchanges);
    initResources();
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
    buildControls();
}

MainWindow::~MainWindow() {
    m_offOnClose.reset();
    m_ramp.reset();
    // The windows that observe the link go before it.
    delete m_networkShare;
    delete m_supplyStateRow;
    delete m_sequencePage;
    delete m_monitorPage;
    delete m_modbusPanel;
    delete m_terminalPage;
}

QString MainWindow::title() {
    return QStringLiteral("Tavrin  Assistant   V1.0");
}

void MainWindow::buildControls() {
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
    createMonitorPage();
    createSafety();
    createSequencePage();
    createSupplyStateRow();
    createNetworkShare();
    // The page and the panel join the focus chain where they lie on screen.
    applyTabOrder(this);
    // Enter presses a focused button and never closes the window; Escape does nothing.
    DialogKeys::install(this);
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

SetpointEdit* MainWindow::setpointEdit(Setpoint setpoint) const {
    return controlAs<SetpointEdit>(this, setpointDef(setpoint).editId);
}

float MainWindow::setpointValue(Setpoint setpoint) const {
    return m_setpointValues[static_cast<std::size_t>(setpoint)];
}

std::u16string MainWindow::setpointText(Setpoint setpoint) const {
    return toU16(setpointEdit(setpoint)->text());
}

void MainWindow::setSetpointText(Setpoint setpoint, std::u16string_view text) {
    setEditText(setpointEdit(setpoint), toQString(text));
}

void MainWindow::initSetpointEdits() {
    for (const Setpoint setpoint : kAllSetpoints) {
        const SetpointDef& def = setpointDef(setpoint);
        float& value = m_setpointValues[static_cast<std::size_t>(setpoint)];
        SetpointEdit* edit = setpointEdit(setpoint);
        value = def.initial;
        edit->setTypedLimit(kTypedCharLimit);
        edit->setLimit(def);
        edit->setProgramText(toQString(formatSetpoint(def, value)));
        // Leaving the edit reads its text into the working value (the value before any cut).
        connect(edit, &SetpointEdit::editLeft, this, [&value](float read) { value = read; });
        if (auto* spin = controlAs<UpDownControl>(this, def.spinId)) {
            connect(spin, &UpDownControl::deltaPos, this,
                    [this, &def](int delta) { onSpin(def, delta); });
        }
    }
}

void MainWindow::onSpin(const SetpointDef& def, int delta) {
    auto* edit = controlAs<SetpointEdit>(this, def.editId);
    const SetpointUpdate update = spinStep(def, toU16(edit->text()), delta);
    m_setpointValues[static_cast<std::size_t>(def.setpoint)] = update.setpoint;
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
    auto* rcl = controlAs<QComboBox>(this, kIdListRcl);
    auto* sav = controlAs<QComboBox>(this, kIdListSav);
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
    if (refusedByEnvelope(command, editText))
        return;
    const std::u16string text = composeCommand(command, editText, listIndex);
    if (!sequenceAllowsCommand(text))
        return;
    if (command.buttonId == kIdButtonVset && rampVoltage(editText)) {
        return;
    }
    if (!text.empty()) {
        sendTextCommand(text);
    }
}

void MainWindow::sendTextCommand(std::u16string_view command) {
    if (!m_channel.sendCommand(command))
        showWarning(this, toQString(kPortClosedMessage), title());
}

void MainWindow::createTerminalPage() {
    m_tab = controlAs<QTabWidget>(this, kIdTab);
    m_terminalPage = new TerminalPage(m_link, m_channel, m_commandSet, m_tab);
    // The tab widget places the page below its tab, across its whole client area.
    m_terminalPage->setMinimumSize(0, 0);
    m_terminalPage->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_tab->addTab(m_terminalPage, QString::fromLatin1(kTabCaption));
    m_tab->setCurrentIndex(0);
    connect(m_terminalPage, &TerminalPage::modeRequested, this, &MainWindow::setMode);
    connect(m_terminalPage, &TerminalPage::rs485IdChanged, this, &MainWindow::onAddressingChanged);
}

void MainWindow::createModbusPanel() {
    m_modbusPanel = new ModbusPanel(m_link, m_exchanges, m_channel, m_commandSet, *this, this);
    // Opaque, so that it covers the group box it lies on.
    m_modbusPanel->setAutoFillBackground(true);
    placeAt(m_modbusPanel, findControl(this, kIdProgramGroup)->geometry());
    m_modbusPanel->hide();
}

void MainWindow::createMonitorPage() {
    m_monitorPage = new MonitorPage(m_link, m_exchanges, m_commandSet, m_tab);
    connect(m_modbusPanel, &ModbusPanel::floatOrderChanged, this, &MainWindow::onAddressingChanged);
    m_tab->addTab(m_monitorPage, QString::fromLatin1(kMonitorTabCaption));
    m_tab->setCurrentIndex(0);
}

void MainWindow::onAddressingChanged() {
    // In text mode neither is spoken.
    if (!m_commandSet.modbus())
        return;
    m_monitorPage->addressingChanged();
    // Frames are addressed, and floats read and written, as the supply wants them: a change
    // serves anew.
    if (m_networkShare != nullptr)
        m_networkShare->restart();
}

void MainWindow::setMode(CommandMode mode) {
    const bool text = mode == CommandMode::Text;
    for (int id : commandPanelControlIds()) {
        if (QWidget* control = findControl(this, id)) {
            control->setVisible(text);
        }
    }
    m_modbusPanel->setVisible(!text);
    m_monitorPage->protocolChanged();
    if (m_networkShare != nullptr)
        m_networkShare->restart();
}

void MainWindow::bringToFront() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::loadSettingsAtStart() {
    SettingsRecord current;
    current.ovp = setpointText(Setpoint::Ovp);
    current.ocp = setpointText(Setpoint::Ocp);
    const LoadResult loaded = loadSettings(m_ini, current);
    setSetpointText(Setpoint::Voltage, loaded.values.vset);
    setSetpointText(Setpoint::Current, loaded.values.iset);
    if (loaded.setsOvpOcp()) {
        setSetpointText(Setpoint::Ovp, loaded.values.ovp);
        setSetpointText(Setpoint::Ocp, loaded.values.ocp);
    }
    setEditText(controlAs<QLineEdit>(m_terminalPage, kIdRs485Id), toQString(loaded.values.id));
    if (loaded.setsRs485Id())
        m_commandSet.setSlave(static_cast<std::uint8_t>(kFirstRunRs485Id));
    m_commandSet.setFloatOrder(loaded.values.floatOrder);
    loadEnvelope();
    m_monitorPage->applySettings(loadMonitorSettings(m_ini));
    m_monitorPage->setWindowPlace(loadMonitorWindow(m_ini));
    m_networkShare->apply(loadNetworkSettings(m_ini));
}

void MainWindow::saveSettingsAtClose() {
    SettingsRecord record;
    record.vset = setpointText(Setpoint::Voltage);
    record.iset = setpointText(Setpoint::Current);
    record.ovp = setpointText(Setpoint::Ovp);
    record.ocp = setpointText(Setpoint::Ocp);
    record.id = toU16(controlAs<QLineEdit>(m_terminalPage, kIdRs485Id)->text());
    record.floatOrder = m_commandSet.floatOrder();
    saveSettings(m_ini, record);
    // The Monitor tab's section comes after the six keys, which keep their order.
    saveMonitorSettings(m_ini, m_monitorPage->settings());
    if (const auto place = m_monitorPage->windowPlace())
        saveMonitorWindow(m_ini, *place);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A run ends as its "At the end" says, and is not reported as a lost link.
    m_sequencePage->stop();
    // The port closes first, which drops DTR; one still being connected never opens.
    m_terminalPage->cancelOpening();
    m_link.close();
    m_monitorPage->stopRecording();
    saveSettingsAtClose();
    QDialog::closeEvent(event);
}

bool MainWindow::refusedByEnvelope(const CommandDef& command, std::u16string_view editText) {
    if (command.argument != CommandArgument::kEditText)
        return false;
    const SetpointDef* def = findSetpointByEdit(command.sourceId);
    if (def == nullptr)
        return false;
    // The value the supply would read from the text that goes out.
    const auto refusal = envelopeRefusal(m_envelope, def->setpoint, textToFloat(editText));
    if (!refusal)
        return false;
    showWarning(this, QString::fromStdString(*refusal), title());
    return true;
}

void MainWindow::loadEnvelope() {
    EnvelopeRead read = readEnvelope(m_ini);
    m_envelope = std::move(read.envelope);
    if (read.problems.empty())
        return;
    // Told once, when the window is up, rather than before it shows.
    QString text = QStringLiteral("The limits in the settings file have problems:");
    for (const std::string& problem : read.problems)
        text += QStringLiteral("\n") + QString::fromStdString(problem);
    QTimer::singleShot(0, this, [this, text] { showWarning(this, text, title()); });
}

void MainWindow::createSupplyStateRow() {
    auto protocol = [this] { return m_commandSet.protocol(); };
    auto shown = [this] {
        std::array<std::optional<float>, 4> values{};
        for (const Setpoint setpoint : kAllSetpoints) {
            const std::u16string text = setpointText(setpoint);
            if (const auto number = finiteNumber(ascii(text), std::chars_format::fixed))
                values[static_cast<std::size_t>(setpoint)] = toSingle(*number);
        }
        return values;
    };
    m_supplyStateRow = new SupplyStateRow(m_link, m_exchanges, protocol, shown);
    m_monitorPage->addTopRow(m_supplyStateRow);
    connect(m_supplyStateRow, &SupplyStateRow::limitsRequested, this,
            &MainWindow::openLimitsDialog);
    connect(m_supplyStateRow, &SupplyStateRow::stateRead, this,
            [this] { m_monitorPage->setSupplyState(m_supplyStateRow->state()); });
    m_modbusPanel->setEnvelope(m_envelope);
}

void MainWindow::openLimitsDialog() {
    // Trying a write that changes nothing tells a locked file; a missing one is made at the first
    // write.
    std::error_code ec;
    const bool exists = std::filesystem::exists(m_ini.path(), ec);
    const bool writable = !exists || m_ini.rewriteUnchanged();
    LimitsDialog dialog(
        m_envelope, writable,
        [this](const Envelope& envelope) {
            // The program's own sections come first in a new file; [LIMITS] follows them.
            std::u16string vset;
            if (m_ini.readString(u"SETVAL", u"VSET", vset) == 0)
                saveSettingsAtClose();
            if (!writeEnvelope(m_ini, envelope))
                return false;
            loadEnvelope();
            // The network clients' writes pass the new limits from now on.
            m_networkShare->restart();
            return true;
        },
        this);
    dialog.exec();
}

void MainWindow::createNetworkShare() {
    auto protocol = [this] { return m_commandSet.protocol(); };
    m_networkShare = new NetworkShare(m_link, m_exchanges, protocol, m_envelope);
    // Beside the Supply line and its Limits button, so the tab's height stays as it was.
    static_cast<QBoxLayout*>(m_supplyStateRow->layout())->insertWidget(1, m_networkShare, 1);
    connect(m_networkShare, &NetworkShare::networkRequested, this, &MainWindow::openNetworkDialog);
    // The Monitor's polls feed the scrape endpoint and the broker, at the Monitor's interval.
    connect(m_monitorPage, &MonitorPage::readingTaken, m_networkShare,
            [this](const Reading& reading) {
                const auto known = [this](Setpoint setpoint) -> std::optional<double> {
                    if (const auto value = m_monitorPage->knownSetpoint(setpoint))
                        return *value;
                    return std::nullopt;
                };
                m_networkShare->takeReading(reading, m_monitorPage->intervalMs() / 1000.0,
                                            known(Setpoint::Voltage), known(Setpoint::Current));
            });
    connect(m_monitorPage, &MonitorPage::readingMissed, m_networkShare, &NetworkShare::takeMiss);
}

void MainWindow::openNetworkDialog() {
    NetworkDialog dialog(
        m_networkShare->settings(),
        [this](const NetworkSettings& settings) {
            // The program's own sections come first in a new file.
            std::u16string vset;
            if (m_ini.readString(u"SETVAL", u"VSET", vset) == 0)
                saveSettingsAtClose();
            return saveNetworkSettings(m_ini, settings);
        },
        this);
    if (dialog.exec() == QDialog::Accepted)
        m_networkShare->apply(dialog.settings());
}
