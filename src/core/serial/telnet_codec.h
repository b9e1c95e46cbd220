#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The telnet side of a serial port served over the network with the COM-PORT option (44): what
// the client offers, the far port's settings as requests, data escaped for the wire, and the
// wire's bytes split into data and answers to the server's negotiation. No sockets: the device
// feeds it what it received and sends what it returns.
class TelnetCodec {
public:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kDont = 254;
    static constexpr std::uint8_t kDo = 253;
    static constexpr std::uint8_t kWont = 252;
    static constexpr std::uint8_t kWill = 251;
    static constexpr std::uint8_t kSb = 250;
    static constexpr std::uint8_t kSe = 240;
    static constexpr std::uint8_t kBinary = 0;
    static constexpr std::uint8_t kSuppressGoAhead = 3;
    static constexpr std::uint8_t kComPort = 44;

    // Requests of the COM-PORT option, client to server; the server answers each plus 100.
    enum PortCommand : std::uint8_t {
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kPurgeData = 12,
        kServerOffset = 100,
    };
    // Values of SET-CONTROL and PURGE-DATA used here.
    static constexpr std::uint8_t kNoFlowControl = 1;
    static constexpr std::uint8_t kDtrOn = 8;
    static constexpr std::uint8_t kDtrOff = 9;
    static constexpr std::uint8_t kRtsOn = 11;
    static constexpr std::uint8_t kPurgeBoth = 3;

    // Whether the server agreed to control its serial port.
    enum class PortControl { Pending, Accepted, Refused };

    // The client's first words: binary both ways, no go-ahead, and the COM-PORT option.
    std::vector<std::uint8_t> opening();
    // The far port as 8N1 at baud, without flow control, DTR and RTS raised.
    static std::vector<std::uint8_t> portSettings(std::uint32_t baud);
    // One COM-PORT request with its value bytes (IAC doubled inside).
    static std::vector<std::uint8_t> portRequest(std::uint8_t command,
                                                 const std::vector<std::uint8_t>& value);

    // Data as it goes on the wire: IAC doubled; a CR followed by NUL while this side does not
    // send binary.
    void escape(const std::uint8_t* bytes, std::size_t length,
                std::vector<std::uint8_t>& wire) const;
    // Bytes from the wire: the data go to data, the answers owed to the server to reply. A
    // sequence split between two calls is carried over.
    void receive(const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& reply);

    PortControl portControl() const { return m_portControl; }
    // The baud rate the server last said its port runs at.
    std::optional<std::uint32_t> reportedBaud() const { return m_reportedBaud; }
    bool sendsBinary() const { return m_local[kBinary] == State::Yes; }
    bool receivesBinary() const { return m_remote[kBinary] == State::Yes; }

private:
    enum class State : std::uint8_t { No, Yes, WantYes };
    enum class Parse : std::uint8_t { Data, Iac, Option, Sub, SubIac };

    static bool supportedLocally(std::uint8_t option);
    static bool supportedRemotely(std::uint8_t option);
    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
    void subnegotiation();

    State m_local[256] = {};  // what this side does (WILL/WONT)
    State m_remote[256] = {}; // what the server does (DO/DONT)
    PortControl m_portControl = PortControl::Pending;
    std::optional<std::uint32_t> m_reportedBaud;

    Parse m_parse = Parse::Data;
    std::uint8_t m_verb = 0;
    bool m_afterCr = false;
    std::vector<std::uint8_t> m_sub; // a subnegotiation being read, bounded
    bool m_subOverflow = false;
};
