#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tests' side of the far end (tests/support/far_end.cpp): the Linux program that holds the
// pseudo-terminal behind the COM port. ./test --windows starts it and names its TCP port in
// TAVRIN_FAR_END_PORT and the COM port in TAVRIN_COM_PORT.
class FarEndClient {
public:
    FarEndClient();
    ~FarEndClient();
    FarEndClient(const FarEndClient&) = delete;
    FarEndClient& operator=(const FarEndClient&) = delete;

    // Empty when connected; otherwise why not.
    const std::string& error() const { return m_error; }
    // The COM port the far end sits behind ("COM5").
    static std::string comPort();

    // Each returns false (or empty) when the far end does not answer as expected.
    bool send(const std::vector<std::uint8_t>& bytes);
    bool sendText(const std::string& text);
    bool sendPattern(int count); // byte i is i % 251
    std::vector<std::uint8_t> receive(int count, int limitMs);
    int queued(); // -1 when unknown
    std::string line();
    bool stream(bool on);
    bool hangUp();
    bool renew();
    bool discard();

    static std::vector<std::uint8_t> pattern(int count);

private:
    std::string ask(const std::string& command);

    std::uintptr_t m_socket;
    std::string m_error;
};

// The modem lines Wine last set on the port, as the preloaded shim records them ("DTR=1 RTS=1");
// empty when not recorded.
std::string modemLines();
// True under Wine rather than Windows.
bool runningUnderWine();
