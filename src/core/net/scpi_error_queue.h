#pragma once

#include "core/net/scpi_parser.h"

#include <cstddef>
#include <deque>
#include <string>

// One connection's error queue, read one entry at a time with SYST:ERR?. It holds at most
// kCapacity errors; when full, the last one is replaced by -350 "Queue overflow", as SCPI asks,
// so a client that never reads it cannot grow the process.
class ScpiErrorQueue {
public:
    static constexpr std::size_t kCapacity = 16;

    void push(const ScpiError& error, std::string detail = {});
    // The oldest error as SYST:ERR? answers it, removed; 0,"No error" when empty.
    std::string pop();
    void clear() { m_errors.clear(); }
    std::size_t size() const { return m_errors.size(); }

private:
    struct Entry {
        ScpiError error;
        std::string detail;
    };
    std::deque<Entry> m_errors;
};
