/*
 * Keeps errors oldest first and words them as replies when read; once full, the older entries stay
 * and the newest slot is overwritten.
 */
#include "core/net/scpi_error_queue.h"

void ScpiErrorQueue::push(const ScpiError& error, std::string detail) {
    if (m_errors.size() >= kCapacity) {
        m_errors.back() = {kScpiQueueOverflow, {}};
        return;
    }
    m_errors.push_back({error, std::move(detail)});
}

std::string ScpiErrorQueue::pop() {
    if (m_errors.empty())
        return scpiErrorReply(kScpiNoError);
    const Entry entry = std::move(m_errors.front());
    m_errors.pop_front();
    return scpiErrorReply(entry.error, entry.detail);
}
