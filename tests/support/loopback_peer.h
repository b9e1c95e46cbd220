#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The far end of a port over the network in tests: a TCP listener on 127.0.0.1 that takes one
// connection and exchanges bytes with it, every wait bounded.
class LoopbackPeer {
public:
    LoopbackPeer(); // listens on a free port
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return m_port; }
    // Takes the waiting connection; false when none came within the limit.
    bool accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void send(const std::vector<std::uint8_t>& bytes);
    // Reads until what has come holds `wanted` somewhere (true) or the limit passes (false).
    bool receiveUntil(const std::vector<std::uint8_t>& wanted,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Everything received so far.
    const std::vector<std::uint8_t>& received() const { return m_received; }
    // Ends the connection (the listener stays).
    void hangUp();
    // Stops listening too: the port then refuses connections.
    void closeListener();

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
    std::vector<std::uint8_t> m_received;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
int freeLoopbackPort();
