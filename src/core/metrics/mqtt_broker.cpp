/*
 * Checks and completes what is needed to publish to an MQTT broker: its address, the topic prefix,
 * the client id and the credentials. The functions share no state and report bad input through an
 * empty optional or false. mqttTopicPrefixFor and mqttClientIdFor only choose between the asked
 * text and a default; they do not run the checks of isMqttTopicPrefix and isMqttClientId on it.
 */
#include "core/metrics/mqtt_broker.h"

#include "core/text/number_text.h"

#include <cstdlib>
#include <fstream>

std::optional<MqttBroker> parseMqttBroker(const std::string& text) {
    MqttBroker broker;
    std::string port;
    // For "[::1]:1883" the bracket closes at 4, which gives the host "::1", the rest ":1883" and
    // the port "1883".
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        broker.host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        port = rest.empty() ? "" : rest.substr(1);
        // An empty port means the default further down, so a colon with nothing after it has to be
        // refused here: "[::1]" is a broker, "[::1]:" is not.
        if (rest == ":")
            return std::nullopt;
    } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        broker.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.find(':') != std::string::npos)
            return std::nullopt; // an IPv6 address needs its brackets
        if (port.empty())
            return std::nullopt;
    } else {
        broker.host = text;
    }
    if (broker.host.empty() || broker.host.size() > 253)
        return std::nullopt;
    for (const char c : broker.host) {
        // A colon can only come from a bracketed host, as the other branch cuts the text at its
        // first colon.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!plain)
            return std::nullopt;
    }
    if (!port.empty()) {
        const auto number = boundedWholeNumber(port, 1, 65535);
        if (!number)
            return std::nullopt;
        broker.port = static_cast<int>(*number);
    }
    return broker;
}

bool isMqttTopicPrefix(const std::string& prefix) {
    // The empty test comes first because front() and back() need at least one character.
    // "lab/bench-1" passes; "/lab", "lab/", "lab//x" and "lab/+" do not.
    return !prefix.empty() && prefix.size() <= 200 &&
           prefix.find_first_of("#+") == std::string::npos && prefix.front() != '/' &&
           prefix.back() != '/' && prefix.find("//") == std::string::npos;
}

bool isMqttClientId(const std::string& id) {
    return !id.empty() && id.size() <= 128;
}

bool readMqttCredentials(const std::string& path, MqttCredentials& credentials,
                         std::string& problem) {
    // Either source sets only the fields it names, and the others keep what the caller passed in.
    // In a file, a later line replaces an earlier one of its kind, and lines before a bad one have
    // already been stored when false is returned.
    if (path.empty()) {
        if (const char* user = std::getenv("TAVRIN_MQTT_USERNAME"))
            credentials.username = user;
        if (const char* password = std::getenv("TAVRIN_MQTT_PASSWORD"))
            credentials.password = password;
        return true;
    }
    std::ifstream file(path);
    if (!file) {
        problem = path + ": cannot be read";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line) && ++number <= 100) {
        // getline removes only the line feed; a carriage return left by a CRLF file would become
        // part of the user name or password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // Both keys are nine characters long, and everything after them is the value, including
        // spaces and further '=' signs.
        if (line.rfind("username=", 0) == 0)
            credentials.username = line.substr(9);
        else if (line.rfind("password=", 0) == 0)
            credentials.password = line.substr(9);
        else {
            problem = path + ":" + std::to_string(number) + ": not a username= or password= line";
            return false;
        }
    }
    return true;
}

std::string mqttTopicPrefixFor(const std::string& asked, const std::string& supply) {
    return asked.empty() ? "tavrin/" + supply : asked;
}

std::string mqttClientIdFor(const std::string& asked, const std::string& supply) {
    return asked.empty() ? "tavrin-" + supply : asked;
}
