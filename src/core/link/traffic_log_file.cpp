/*
 * Runs a TrafficLog on a file while registered as the link's tap, and shuts itself down at the
 * first line that cannot be written. m_log doubles as the open flag: open sets it, close clears
 * it, and the callbacks do nothing without it.
 */
#include "core/link/traffic_log_file.h"

#include <cerrno>
#include <cstring>

TrafficLogFile::TrafficLogFile(SupplyLink& link, std::function<void()> failed,
                               TrafficLog::Clock clock, TrafficLog::Zone zone)
    : m_link(link), m_failed(std::move(failed)), m_clock(std::move(clock)),
      m_zone(std::move(zone)) {}

TrafficLogFile::~TrafficLogFile() {
    close();
}

bool TrafficLogFile::open(const std::string& path) {
    // A log still open holds a reference to m_file, so it has to go before the file is opened
    // anew.
    close();
    m_path = path;
    m_error.clear();
    errno = 0;
    // Binary: one line feed per line on every platform.
    m_file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!m_file.is_open()) {
        m_error = path + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    m_log.emplace(m_file, m_clock, m_zone);
    m_link.setTap(this);
    return true;
}

void TrafficLogFile::close() {
    if (!m_log)
        return;
    m_link.setTap(nullptr);
    m_log.reset();
    m_file.close();
}

void TrafficLogFile::onReceived(std::span<const std::uint8_t> block) {
    if (!m_log)
        return;
    // Cleared so that checkWritten does not report an older error; if it is still 0 after a
    // failure, EIO stands in.
    errno = 0;
    m_log->onReceived(block);
    checkWritten();
}

void TrafficLogFile::onSent(std::span<const std::uint8_t> bytes) {
    if (!m_log)
        return;
    errno = 0;
    m_log->onSent(bytes);
    checkWritten();
}

void TrafficLogFile::checkWritten() {
    if (m_log->good())
        return;
    // The message is built before close(), which may itself change errno.
    m_error = m_path + ": " + std::strerror(errno != 0 ? errno : EIO);
    close();
    if (m_failed)
        m_failed();
}
