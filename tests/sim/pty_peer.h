#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// The far end of the simulator's port, as a program would open it: raw, non-blocking.
// Bytes are kept in std::string so that replies compare as text or as frames alike.
class PtyPeer {
public:
    using Ms = std::chrono::milliseconds;

    PtyPeer() = default;
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool open(const std::string& path);
    bool send(std::string_view bytes);
    // Reads until the bytes received so far satisfy done, or the timeout; returns them.
    std::string readUntil(const std::function<bool(const std::string&)>& done, Ms timeout);
    std::string readAtLeast(std::size_t count, Ms timeout);
    // Sends a request and returns the next `count` bytes that come back.
    std::string ask(std::string_view request, std::size_t count, Ms timeout = Ms(3000));
    // Keeps the line quiet for a while: the gap that ends a Modbus frame is part of the
    // stimulus, not a wait for the simulator.
    static void quiet(Ms gap);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A Modbus RTU frame: the bytes given, then their CRC, low byte first.
std::string rtuFrame(std::initializer_list<std::uint8_t> bytes);
// Whether the last two bytes are the CRC of the others.
bool rtuCrcOk(std::string_view frame);
// Bytes from hexadecimal pairs, blanks allowed: "01 03 00" -> "\x01\x03\x00".
std::string hex(std::string_view text);
