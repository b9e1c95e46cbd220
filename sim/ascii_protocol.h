#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SupplyModel;

// The supply's line-oriented text commands: bytes in, answers out. Each command ends in
// a line feed; a query answers its value as plain text without a line end, a set
// command answers nothing, and anything else is ignored and counted, as a real supply
// does.
class AsciiProtocol {
public:
    using Reply = std::vector<std::uint8_t>;

    // A line longer than this is dropped up to its line feed.
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::string_view kIdentification = "TAVRIN PSU-SIM V1.0 SN:00000001";

    explicit AsciiProtocol(SupplyModel& model);

    // Takes received text; the answer of every completed command that has one is
    // appended to replies as one entry.
    void feed(const std::uint8_t* data, std::size_t length, std::vector<Reply>& replies);

    // One command without its line feed (a trailing carriage return is tolerated).
    // Returns false when the line is no command; the answer, if any, goes to reply.
    bool execute(std::string_view line, Reply& reply);

    // Forgets a partly received line (the peer changed protocol).
    void discardPartialLine();
    std::size_t partialLength() const { return m_line.size(); }

    std::uint64_t commands() const { return m_commands; }
    std::uint64_t ignored() const { return m_ignored; }
    std::uint64_t overlong() const { return m_overlong; }

private:
    bool executeSet(std::string_view line);
    bool executeQuery(std::string_view line, std::string& answer);

    SupplyModel& m_model;
    std::string m_line;
    bool m_dropping = false;
    std::uint64_t m_commands = 0;
    std::uint64_t m_ignored = 0;
    std::uint64_t m_overlong = 0;
};
