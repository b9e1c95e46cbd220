#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// Bytes waiting to go out on the line, each block with the time it is due. Reply
// delays and split replies are placed here; the queue holds at most maxBytes so that a
// peer that never reads cannot make it grow without bound. Pure: the caller passes the
// time.
class OutputQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::milliseconds replyDelay{0};
        bool splitReplies = false;
        std::chrono::microseconds splitGap{5000};
        std::size_t maxBytes = 64 * 1024;
    };

    explicit OutputQueue(const Options& options);

    // A reply, due after the reply delay (in two parts, the second splitGap later, when
    // splitting). False when it was dropped because the queue is full.
    bool pushReply(const std::vector<std::uint8_t>& bytes, Clock::time_point now);
    // Bytes due at once, behind whatever else is already due.
    bool pushNow(const std::uint8_t* data, std::size_t length, Clock::time_point now);

    // When the first block falls due; nothing when the queue is empty.
    std::optional<Clock::time_point> nextDue() const;
    // The unsent bytes of the first block if it is due at now, else an empty view.
    std::pair<const std::uint8_t*, std::size_t> due(Clock::time_point now) const;
    // Marks n bytes of the first block as sent.
    void consume(std::size_t n);

    std::size_t queuedBytes() const { return m_bytes; }
    std::uint64_t dropped() const { return m_dropped; }

private:
    struct Block {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };

    void insert(Block block);

    Options m_options;
    std::deque<Block> m_blocks;
    Clock::time_point m_lastReplyDue{};
    std::size_t m_bytes = 0;
    std::uint64_t m_dropped = 0;
};
