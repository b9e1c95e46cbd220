/*
 * A mutex-guarded queue that refuses rather than grows: requests join at the back and leave from
 * the front, and a full queue first sheds abandoned questions before it turns a new request away.
 */
#include "core/net/request_inbox.h"

RequestInbox::RequestInbox(std::size_t capacity, Wake wake)
    : m_capacity(capacity), m_wake(std::move(wake)) {}

bool RequestInbox::push(NetRequest request) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Questions whose clients have left make room; writes are kept, they are still meant.
        if (m_requests.size() >= m_capacity)
            std::erase_if(m_requests, [](const NetRequest& waiting) {
                return !waiting.writes() && waiting.clientGone && waiting.clientGone->load();
            });
        if (m_requests.size() >= m_capacity)
            return false;
        m_requests.push_back(std::move(request));
    }
    // Called after the lock is released, so a wake that goes straight to pop() or empty() does not
    // deadlock on m_mutex.
    if (m_wake)
        m_wake();
    return true;
}

std::optional<NetRequest> RequestInbox::pop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_requests.empty())
        return std::nullopt;
    NetRequest request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
}

bool RequestInbox::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.empty();
}
