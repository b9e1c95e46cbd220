#include "serve_options.h"

#include "core/text/number_text.h"

std::string supplyNameOf(const std::string& port) {
    std::string name = port;
    if (const std::size_t scheme = name.find("://"); scheme != std::string::npos)
        name = name.substr(scheme + 3);
    else if (name.rfind("/dev/", 0) == 0)
        name = name.substr(5);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain)
            c = '-';
    }
    return name.empty() ? "supply" : name;
}

std::optional<MqttBroker> parseMqttBroker(const std::string& text) {
    MqttBroker broker;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        broker.host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        port = rest.empty() ? "" : rest.substr(1);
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
