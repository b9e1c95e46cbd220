#pragma once

#include "core/net/net_request.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// The bounded hand-over of requests from the network threads to the link's owner thread. Every
// connection has at most one request here or in progress, so taking them in order is fair: a
// busy client waits behind every other client's one request, never in front of it.
class RequestInbox {
public:
    using Wake = std::function<void()>;

    // `wake` is called (from the pushing thread) after every request put in, so the owner takes it.
    RequestInbox(std::size_t capacity, Wake wake);

    // False, with nothing kept, when the inbox is full (after dropping the questions of clients
    // that have left).
    bool push(NetRequest request);
    std::optional<NetRequest> pop();
    bool empty() const;
    std::size_t capacity() const { return m_capacity; }

private:
    const std::size_t m_capacity;
    Wake m_wake;
    mutable std::mutex m_mutex;
    std::deque<NetRequest> m_requests;
};
