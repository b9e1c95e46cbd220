/*
 * Keeps a timestamped hex log of traffic, owning the file from a successful open until
 * destruction.
 */
#include "sim/byte_log.h"

ByteLog::~ByteLog() {
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool ByteLog::open(const std::string& path, Clock::time_point start) {
    // The "w" empties an existing log; the "e" closes the descriptor on exec, so started programs
    // do not inherit it.
    m_file = std::fopen(path.c_str(), "we");
    m_start = start;
    return m_file != nullptr;
}

void ByteLog::record(const char* direction, const std::uint8_t* data, std::size_t length,
                     Clock::time_point when) {
    // Without an open file this does nothing, so callers need not check first.
    if (m_file == nullptr || length == 0)
        return;
    const double seconds = std::chrono::duration<double>(when - m_start).count();
    std::fprintf(m_file, "%.6f %s", seconds, direction);
    for (std::size_t i = 0; i < length; ++i)
        std::fprintf(m_file, " %02X", data[i]);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}
