/*
 * Keeps outgoing bytes as blocks sorted by due time and hands them out from the front. pushReply()
 * and pushNow() check the size limit and leave the placing to insert(); the sender then asks due()
 * for bytes and reports with consume() how many went out. m_bytes counts unsent bytes only, so
 * partial sending already makes room.
 */
#include "sim/output_queue.h"

OutputQueue::OutputQueue(const Options& options) : m_options(options) {}

bool OutputQueue::pushReply(const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
    if (bytes.empty())
        return true;
    // A reply is taken or dropped whole, before any splitting, so half a reply is never queued.
    if (m_bytes + bytes.size() > m_options.maxBytes) {
        ++m_dropped;
        return false;
    }
    // Replies never overtake one another, not even the second part of a split one.
    Clock::time_point at = now + m_options.replyDelay;
    if (at < m_lastReplyDue)
        at = m_lastReplyDue;
    if (m_options.splitReplies && bytes.size() >= 2) {
        // The second part gets the odd byte: 5 bytes become 2 and 3.
        const auto half = static_cast<std::ptrdiff_t>(bytes.size() / 2);
        insert({at, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + half)});
        insert({at + m_options.splitGap,
                std::vector<std::uint8_t>(bytes.begin() + half, bytes.end())});
        // Records when the second part is due, which holds the next reply back until then.
        m_lastReplyDue = at + m_options.splitGap;
    } else {
        insert({at, bytes});
        m_lastReplyDue = at;
    }
    return true;
}

bool OutputQueue::pushNow(const std::uint8_t* data, std::size_t length, Clock::time_point now) {
    if (length == 0)
        return true;
    if (m_bytes + length > m_options.maxBytes) {
        ++m_dropped;
        return false;
    }
    insert({now, std::vector<std::uint8_t>(data, data + length)});
    return true;
}

void OutputQueue::insert(Block block) {
    m_bytes += block.bytes.size();
    // Keep the order of due times, and equal times in arrival order; never in front of
    // a block that is partly sent, so blocks never interleave on the wire.
    auto it = m_blocks.end();
    while (it != m_blocks.begin()) {
        auto prev = it - 1;
        if (prev->due <= block.due || prev->sent > 0)
            break;
        it = prev;
    }
    m_blocks.insert(it, std::move(block));
}

std::optional<OutputQueue::Clock::time_point> OutputQueue::nextDue() const {
    if (m_blocks.empty())
        return std::nullopt;
    return m_blocks.front().due;
}

std::pair<const std::uint8_t*, std::size_t> OutputQueue::due(Clock::time_point now) const {
    if (m_blocks.empty() || m_blocks.front().due > now)
        return {nullptr, 0};
    const Block& b = m_blocks.front();
    // The pointer leads into the block's own storage and must not be used once consume() has
    // removed the block.
    return {b.bytes.data() + b.sent, b.bytes.size() - b.sent};
}

void OutputQueue::consume(std::size_t n) {
    if (m_blocks.empty())
        return;
    Block& b = m_blocks.front();
    // Clamped to the first block, so a count too large never marks bytes of the next one.
    if (n > b.bytes.size() - b.sent)
        n = b.bytes.size() - b.sent;
    b.sent += n;
    m_bytes -= n;
    if (b.sent == b.bytes.size())
        m_blocks.pop_front();
}
