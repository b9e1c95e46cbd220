#pragma once

#include "core/settings/ini_file.h"

#include <string>

// The program's share of the port it holds on the network, in a section of its own ("NETWORK"):
//   ON         1: serve while the port is open; 0 (the default): not
//   SCPI       the line socket: [ADDR:]PORT, or "none" (default 5025)
//   MODBUSTCP  Modbus TCP: [ADDR:]PORT, or "none" (the default)
//   ADDRESS    where a port given without an address listens (default 127.0.0.1)
//   WRITES     1: clients may write; 0 (the default): every write is refused
//   ALLOWFROM  address ranges a client must be in, separated by commas; empty: any that reaches
//   MAXCLIENTS connections at once, both fronts together (default 8)
//   IDLE       seconds without input before a connection is closed (default 60)
//   WATCHDOG   seconds without a writing client before the output goes off; 0: none
//   TCPORDER   the float byte order served to TCP clients, 0..3 (default 1, ABCD)
// and the readings for the engines a lab runs, from the Monitor's polls:
//   METRICS    the Prometheus scrape endpoint: [ADDR:]PORT, or "none" (the default)
//   MQTT       the broker readings are published to: HOST[:PORT]; empty (the default): none
//   MQTTPREFIX the topics' prefix; empty: "tavrin/<supply name>"
//   MQTTCLIENT the MQTT client id; empty: "tavrin-<supply name>"
//   MQTTCREDENTIALS the path of a file of username= and password= lines (UTF-8 kept as the
//              Monitor's FOLDER is); empty: the environment's. The password is never kept here.
//   MQTTDISCOVERY the prefix of the discovery configs a home-automation hub reads
//   ("homeassistant");
//              empty (the default): none are published
//   SUPPLYNAME the "supply" label and topic level; empty: derived from the port
// The values are kept as the operator typed them; the share checks them before it serves.
struct NetworkSettings {
    bool on = false;
    // Empty: the front is not served.
    std::string scpi = "5025";
    std::string modbus;
    std::string address = "127.0.0.1";
    bool allowWrites = false;
    std::string allowFrom;
    std::string maxClients = "8";
    std::string idleSeconds = "60";
    std::string watchdogSeconds = "0";
    int tcpOrder = 1;
    // Empty: not served, not published, derived.
    std::string metrics;
    std::string mqtt;
    std::string mqttPrefix;
    std::string mqttClient;
    std::string mqttCredentials;
    std::string mqttDiscovery;
    std::string supplyName;

    bool operator==(const NetworkSettings&) const = default;
};

// A missing key gives its default.
NetworkSettings loadNetworkSettings(const IniFile& ini);
// Writes every key; false when the file could not be written.
bool saveNetworkSettings(IniFile& ini, const NetworkSettings& settings);
