#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The benchmark's end of a serial line: a pseudo-terminal pair. The bench writes text lines into
// the master side; the program under test opens the slave side by its path. The bench keeps a
// descriptor of the slave open too, only to ask how many bytes wait there unread.
class PtyFeeder {
public:
    struct Feed {
        std::uint64_t sent = 0;         // bytes the pty took
        double seconds = 0.0;           // from the first write to the end of the feed
        std::uint64_t maxBacklog = 0;   // most bytes due by the schedule that the pty had not taken
        std::uint64_t finalBacklog = 0; // those still due when the feed ended
        bool overran = false;           // a paced feed stopped early: the backlog passed its limit
    };

    PtyFeeder();
    ~PtyFeeder();
    PtyFeeder(const PtyFeeder&) = delete;
    PtyFeeder& operator=(const PtyFeeder&) = delete;

    // A fresh raw pty pair; false when none could be made.
    bool open();
    const std::string& slavePath() const { return m_slavePath; }

    // Bytes in the slave's input queue. The kernel shows at most 4095 of them; up to about 20 KB
    // more can wait in the pty's own buffers while that queue is full.
    int queued() const;
    // True once the queue is empty and stays so for a moment; false when the bound passes first.
    bool waitDrained(std::chrono::milliseconds bound) const;

    // Writes the bytes, waiting for room; false when the pty takes nothing for the bound.
    bool writeAll(const std::string& bytes, std::chrono::milliseconds bound);

    // bytesPerSecond, written every tick as what the schedule says is due by then; stops early
    // once more than backlogLimit bytes are due and not taken.
    Feed feedPaced(double bytesPerSecond, std::chrono::microseconds tick,
                   std::chrono::milliseconds duration, std::uint64_t backlogLimit);
    // As fast as the pty takes bytes, i.e. as fast as the program reads them once it is full.
    Feed feedFlatOut(std::chrono::milliseconds duration);

private:
    // Up to count bytes of the endless text, taken at once by a write of that many.
    const char* text(std::size_t& count) const;
    // Writes what the pty takes now of at most count bytes; returns how many it took.
    std::size_t writeSome(std::size_t count);
    // Anything the program sent back is read and dropped, so that it never blocks on the line.
    void discardReturned();

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::vector<char> m_text; // numbered CR LF lines, a whole number of them
    std::size_t m_textPos = 0;
};
