#pragma once

#include "core/settings/network_settings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// "Network...": the program's share of its port on the network, and where the Monitor's readings
// go (a Prometheus scrape endpoint, an MQTT broker), shown and edited. OK checks every field the
// way the share will serve them (and that a credentials file reads) and hands the settings to
// `write`; while something is wrong the dialog stays open and says what. The password is never
// shown: only the path of the file that holds it.
class NetworkDialog : public QDialog {
    Q_OBJECT
public:
    // Writes the settings; false when the file could not be written.
    using Write = std::function<bool(const NetworkSettings&)>;

    NetworkDialog(const NetworkSettings& settings, Write write, QWidget* parent = nullptr);

    const NetworkSettings& settings() const { return m_settings; }
    QString message() const;

    QCheckBox* onBox() const { return m_on; }
    QLineEdit* scpiField() const { return m_scpi; }
    QLineEdit* modbusField() const { return m_modbus; }
    QLineEdit* addressField() const { return m_address; }
    QCheckBox* writesBox() const { return m_writes; }
    QLineEdit* allowFromField() const { return m_allowFrom; }
    QLineEdit* maxClientsField() const { return m_maxClients; }
    QLineEdit* idleField() const { return m_idle; }
    QLineEdit* watchdogField() const { return m_watchdog; }
    QComboBox* orderList() const { return m_order; }
    QLineEdit* metricsField() const { return m_metrics; }
    QLineEdit* mqttField() const { return m_mqtt; }
    QLineEdit* mqttPrefixField() const { return m_mqttPrefix; }
    QLineEdit* mqttClientField() const { return m_mqttClient; }
    QLineEdit* mqttCredentialsField() const { return m_mqttCredentials; }
    QLineEdit* mqttDiscoveryField() const { return m_mqttDiscovery; }
    QLineEdit* supplyNameField() const { return m_supplyName; }

    void accept() override;

private:
    NetworkSettings fromFields() const;

    NetworkSettings m_settings;
    Write m_write;
    QCheckBox* m_on = nullptr;
    QLineEdit* m_scpi = nullptr;
    QLineEdit* m_modbus = nullptr;
    QLineEdit* m_address = nullptr;
    QCheckBox* m_writes = nullptr;
    QLineEdit* m_allowFrom = nullptr;
    QLineEdit* m_maxClients = nullptr;
    QLineEdit* m_idle = nullptr;
    QLineEdit* m_watchdog = nullptr;
    QComboBox* m_order = nullptr;
    QLineEdit* m_metrics = nullptr;
    QLineEdit* m_mqtt = nullptr;
    QLineEdit* m_mqttPrefix = nullptr;
    QLineEdit* m_mqttClient = nullptr;
    QLineEdit* m_mqttCredentials = nullptr;
    QLineEdit* m_mqttDiscovery = nullptr;
    QLineEdit* m_supplyName = nullptr;
    QLabel* m_message = nullptr;
};
