/*
 * Edits the sharing, metrics and MQTT settings in one form and stores them only when they pass the
 * checks. The constructor fills the fields, and accept() reads them back through fromFields(),
 * checks them and hands them to the m_write callback. A refusal at any step leaves the dialog open
 * with the reason in m_message, so the operator can correct the entry. Ports, limits and timeouts
 * stay text here; shareConfigOf() judges them. m_settings takes the new values only after the
 * write has succeeded.
 */
#include "ui/network_dialog.h"

#include "core/metrics/mqtt_broker.h"
#include "core/net/share_config.h"
#include "core/protocol/float_order.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// The TCP float orders by their number, with the names the usual clients give them: byte order
// is the first question of every Modbus tool.
constexpr const char* kOrderNames[] = {
    "0: DCBA (pymodbus byteorder and wordorder Little; telegraf DCBA)",
    "1: ABCD (mbpoll -B; pymodbus byteorder and wordorder Big; telegraf ABCD)",
    "2: CDAB (mbpoll without -B; pymodbus wordorder Little; telegraf CDAB)",
    "3: BADC (pymodbus byteorder Little, wordorder Big; telegraf BADC)",
};

// The hint in `empty` is a placeholder: it shows only while the field is empty and is not part of
// text(), so words such as "none" are not saved as a value. Without a hint the field is simply
// blank. The edit is created without a parent and gets one through the layout it is added to.
QLineEdit* lineEdit(const std::string& text, const char* accessible, const char* empty = nullptr) {
    auto* edit = new QLineEdit(QString::fromStdString(text));
    edit->setAccessibleName(QString::fromLatin1(accessible));
    if (empty != nullptr)
        edit->setPlaceholderText(QString::fromLatin1(empty));
    return edit;
}

} // namespace

// The fields are filled from the caller's settings, and nothing goes back to the caller until
// accept() calls `write`.
NetworkDialog::NetworkDialog(const NetworkSettings& settings, Write write, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_write(std::move(write)) {
    setWindowTitle(QStringLiteral("Network"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "While the port is open, other programs reach the supply through this one: SCPI-style "
        "lines and Modbus TCP. The Monitor's readings go to a Prometheus scrape and an MQTT "
        "broker while it polls. Without an address a port listens on the listen address; writes "
        "are refused unless allowed, and every write passes the limits."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_on = new QCheckBox(QStringLiteral("&Share the port on the network"));
    m_on->setChecked(settings.on);
    layout->addWidget(m_on);

    auto* form = new QFormLayout;
    m_scpi = lineEdit(settings.scpi, "SCPI port, empty for none");
    m_modbus = lineEdit(settings.modbus, "Modbus TCP port, empty for none");
    m_address = lineEdit(settings.address, "Listen address");
    m_writes = new QCheckBox(QStringLiteral("Allow &writes"));
    m_writes->setChecked(settings.allowWrites);
    m_allowFrom = lineEdit(settings.allowFrom, "Clients allowed, address ranges, empty for any");
    m_maxClients = lineEdit(settings.maxClients, "Most clients at once");
    m_idle = lineEdit(settings.idleSeconds, "Idle timeout in seconds");
    m_watchdog = lineEdit(settings.watchdogSeconds, "Watchdog in seconds, 0 for none");
    m_order = new QComboBox;
    m_order->setAccessibleName(QStringLiteral("Float byte order for TCP clients"));
    // The items go in by number, so an item's index is the float order itself, and fromFields()
    // stores currentIndex() as it is. Reordering the names would change the meaning of saved
    // settings.
    for (const char* name : kOrderNames)
        m_order->addItem(QString::fromLatin1(name));
    // A number outside the valid orders falls back to ABCD. Passed on unchecked, it could leave
    // nothing selected, and currentIndex() would then store -1.
    m_order->setCurrentIndex(isValidFloatOrder(settings.tcpOrder) ? settings.tcpOrder : kOrderABCD);
    form->addRow(QStringLiteral("S&CPI port:"), m_scpi);
    form->addRow(QStringLiteral("&Modbus TCP port:"), m_modbus);
    form->addRow(QStringLiteral("&Listen address:"), m_address);
    form->addRow(QString(), m_writes);
    form->addRow(QStringLiteral("Allow &from:"), m_allowFrom);
    form->addRow(QStringLiteral("Max &clients:"), m_maxClients);
    form->addRow(QStringLiteral("&Idle timeout (s):"), m_idle);
    form->addRow(QStringLiteral("W&atchdog (s):"), m_watchdog);
    form->addRow(QStringLiteral("TCP float &order:"), m_order);

    m_metrics = lineEdit(settings.metrics, "Prometheus metrics port, empty for none", "none");
    m_mqtt = lineEdit(settings.mqtt, "MQTT broker, host and port, empty for none", "none");
    m_mqttPrefix = lineEdit(settings.mqttPrefix, "MQTT topic prefix", "tavrin/<supply name>");
    m_mqttClient = lineEdit(settings.mqttClient, "MQTT client id", "tavrin-<supply name>");
    m_mqttCredentials =
        lineEdit(settings.mqttCredentials, "MQTT credentials file", "from the environment");
    m_mqttCredentials->setToolTip(
        QStringLiteral("A file of username= and password= lines; only its path is kept"));
    m_mqttDiscovery = lineEdit(settings.mqttDiscovery, "MQTT discovery prefix, empty for none",
                               "none (homeassistant to publish)");
    m_supplyName = lineEdit(settings.supplyName, "Supply name", "from the port");
    form->addRow(QStringLiteral("Me&trics port:"), m_metrics);
    form->addRow(QStringLiteral("MQTT &broker:"), m_mqtt);
    form->addRow(QStringLiteral("MQTT topic &prefix:"), m_mqttPrefix);
    form->addRow(QStringLiteral("MQTT client i&d:"), m_mqttClient);
    form->addRow(QStringLiteral("MQTT c&redentials file:"), m_mqttCredentials);
    form->addRow(QStringLiteral("MQTT disco&very prefix:"), m_mqttDiscovery);
    form->addRow(QStringLiteral("Supply &name:"), m_supplyName);
#ifndef TAVRIN_HAS_MQTT
    // The fields are switched off but keep their text, and fromFields() still reads them. Saving
    // from a program built without MQTT therefore keeps the MQTT settings instead of emptying
    // them.
    for (QLineEdit* mqtt : {m_mqtt, m_mqttPrefix, m_mqttClient, m_mqttCredentials, m_mqttDiscovery})
        mqtt->setEnabled(false);
    form->addRow(QString(),
                 new QLabel(QStringLiteral("MQTT: ") + QString::fromLatin1(kNoMqttClientText)));
#endif
    // The form's widgets were made without a parent; adding the form to the dialog's layout makes
    // the dialog their parent, which then deletes them.
    layout->addLayout(form);

    m_message = new QLabel;
    m_message->setWordWrap(true);
    // With the automatic format, a problem text that holds angle brackets could be taken for
    // markup and shown changed.
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK leads to the override below, which may refuse and keep the dialog open; the button itself
    // closes nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &NetworkDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &NetworkDialog::reject);
    layout->addWidget(buttons);
}

// The reason for the last refusal, or an empty text while accept() has refused nothing.
QString NetworkDialog::message() const {
    return m_message->text();
}

// Starts from default settings, not from m_settings, so a setting that is not read from its field
// here falls back to its default at the next save. Text is trimmed: " 1502 " becomes "1502", and a
// field of blanks counts as empty.
NetworkSettings NetworkDialog::fromFields() const {
    NetworkSettings settings;
    settings.on = m_on->isChecked();
    settings.scpi = m_scpi->text().trimmed().toStdString();
    settings.modbus = m_modbus->text().trimmed().toStdString();
    settings.address = m_address->text().trimmed().toStdString();
    settings.allowWrites = m_writes->isChecked();
    settings.allowFrom = m_allowFrom->text().trimmed().toStdString();
    settings.maxClients = m_maxClients->text().trimmed().toStdString();
    settings.idleSeconds = m_idle->text().trimmed().toStdString();
    settings.watchdogSeconds = m_watchdog->text().trimmed().toStdString();
    settings.tcpOrder = m_order->currentIndex();
    settings.metrics = m_metrics->text().trimmed().toStdString();
    settings.mqtt = m_mqtt->text().trimmed().toStdString();
    settings.mqttPrefix = m_mqttPrefix->text().trimmed().toStdString();
    settings.mqttClient = m_mqttClient->text().trimmed().toStdString();
    settings.mqttCredentials = m_mqttCredentials->text().trimmed().toStdString();
    settings.mqttDiscovery = m_mqttDiscovery->text().trimmed().toStdString();
    settings.supplyName = m_supplyName->text().trimmed().toStdString();
    return settings;
}

// The checks run in order and the first failure ends the attempt, so the operator sees one problem
// at a time. The same `settings` object is checked, written and kept, so what is stored is what
// passed.
void NetworkDialog::accept() {
    const NetworkSettings settings = fromFields();
    std::string problem;
    // Checked even while off, so that what is kept serves when it is switched on.
    if (!shareConfigOf(settings, problem)) {
        // The check fills `problem` with a sentence lacking its full stop, which is added here.
        m_message->setText(QString::fromStdString(problem) + QStringLiteral("."));
        return;
    }
    // A file that cannot be read now would not be read when publishing starts either.
    MqttCredentials credentials;
    // An empty path is no error: the field's hint says that the credentials then come from the
    // environment. What is read here only proves the file readable and is dropped on return; the
    // settings carry just the path.
    if (!settings.mqttCredentials.empty() &&
        !readMqttCredentials(settings.mqttCredentials, credentials, problem)) {
        m_message->setText(QStringLiteral("MQTT credentials ") + QString::fromStdString(problem) +
                           QStringLiteral("."));
        return;
    }
    // Writing comes before m_settings is replaced and the dialog closes. When it fails, m_settings
    // keeps its earlier values and the entries stay in the fields for another try.
    if (!m_write(settings)) {
        m_message->setText(QStringLiteral("The settings file cannot be written."));
        return;
    }
    m_settings = settings;
    // The base class closes the dialog with the accepted result, so this is reached only after a
    // successful write.
    QDialog::accept();
}
