#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes every block received or sent to a file, one line a block:
// "<seconds since start, 6 decimals> RX|TX <upper-case hex bytes separated by blanks>".
// Each line is flushed at once so that a test can read the file while the simulator runs.
class ByteLog {
public:
    using Clock = std::chrono::steady_clock;

    ByteLog() = default;
    ~ByteLog();
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    bool open(const std::string& path, Clock::time_point start);
    bool isOpen() const { return m_file != nullptr; }
    void record(const char* direction, const std::uint8_t* data, std::size_t length,
                Clock::time_point when);

private:
    std::FILE* m_file = nullptr;
    Clock::time_point m_start{};
};
