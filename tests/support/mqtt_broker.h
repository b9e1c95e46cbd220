#pragma once

// A real Mosquitto broker of a test's own on a free loopback port, and what mosquitto_sub hears
// from it. POSIX only, as the MQTT client is.
#include "support/loopback_peer.h"
#include "support/wait_for.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

// Whether a broker has come up on 127.0.0.1:port: a client run before it listens fails at once
// rather than retrying.
inline bool acceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

inline bool brokerUp(int port) {
    return waitFor([port] { return acceptsConnections(port); }, std::chrono::seconds(20));
}

// A broker of its own per test: "mosquitto -p PORT" listens on the loopback only.
class Broker {
public:
    Broker() : m_port(freeLoopbackPort()) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string port = std::to_string(m_port);
            ::execlp("mosquitto", "mosquitto", "-p", port.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        brokerUp(m_port);
    }
    ~Broker() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }

    // What mosquitto_sub prints ("topic payload" lines) for `count` messages on `topic`, retained
    // ones included, or what it got within `seconds`.
    std::string subscribe(const std::string& topic, int count, int seconds = 10) const {
        const std::string command = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(m_port) +
                                    " -t '" + topic + "' -v -C " + std::to_string(count) + " -W " +
                                    std::to_string(seconds) + " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
                out += buffer;
            ::pclose(pipe);
        }
        return out;
    }

private:
    int m_port;
    pid_t m_pid = -1;
};
