/*
 * Plays the sending device on a pseudo-terminal: after a successful open(), numbered text goes
 * into the master while another program reads the slave. The paced feed follows a clock schedule
 * and measures how far the reader falls behind; the flat-out feed writes whenever there is room.
 * Both feeds go through writeSome, which keeps its place in the repeating text between calls, so
 * one feed continues where the last stopped. writeAll sends the caller's own bytes and leaves that
 * place alone.
 */
#include "pty_feeder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Numbered lines as a supply or a logger sends them, 40 bytes with the CR LF; the text repeats
// after this many lines (1.3 MB).
constexpr std::size_t kLines = 1 << 15;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepUntil(Clock::time_point when) {
    // steady_clock is CLOCK_MONOTONIC here; an absolute wake-up does not drift with late ticks.
    const auto since = when.time_since_epoch();
    timespec ts{};
    ts.tv_sec =
        static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    // What remains after the whole seconds: 12.345 s gives tv_sec 12 and tv_nsec 345000000.
    ts.tv_nsec = static_cast<long>((since - std::chrono::seconds(ts.tv_sec)).count());
    // A signal can end the sleep early; the deadline is absolute, so the same ts serves for the
    // retry.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

PtyFeeder::PtyFeeder() {
    char line[64];
    for (std::size_t i = 0; i < kLines; ++i) {
        // The largest index, 32767, fits the seven digits, so every line has the same length.
        const int n =
            std::snprintf(line, sizeof line, "%07zu VOUT 12.000 V IOUT 2.0000 A CV\r\n", i);
        m_text.insert(m_text.end(), line, line + n);
    }
}

PtyFeeder::~PtyFeeder() {
    if (m_master >= 0) {
        ::close(m_master);
    }
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

bool PtyFeeder::open() {
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        return false;
    }
    m_slavePath = name;
    // Raw until the program sets its own mode: no echo back into the master, no line editing.
    termios mode{};
    tcgetattr(m_slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(m_slave, TCSANOW, &mode);
    // writeSome and discardReturned loop until the pty refuses; on a blocking descriptor they
    // would hang there instead.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    return true;
}

int PtyFeeder::queued() const {
    int n = 0;
    return ::ioctl(m_slave, FIONREAD, &n) == 0 ? n : -1;
}

bool PtyFeeder::waitDrained(std::chrono::milliseconds bound) const {
    const auto end = Clock::now() + bound;
    int emptyLooks = 0;
    while (Clock::now() < end) {
        // Bytes still in the pty's own buffers reach the queue within a few ms of room there.
        emptyLooks = queued() == 0 ? emptyLooks + 1 : 0;
        // Three empty looks in a row, 10 ms apart, are needed. A failed query gives -1 and
        // restarts the count just as waiting bytes do.
        if (emptyLooks >= 3) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool PtyFeeder::writeAll(const std::string& bytes, std::chrono::milliseconds bound) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd p{m_master, POLLOUT, 0};
        // The bound limits each wait for room, not the whole call: it starts afresh after any
        // progress.
        if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) {
            return false;
        }
    }
    return true;
}

const char* PtyFeeder::text(std::size_t& count) const {
    // Cuts the request at the end of the buffer: with 100 bytes left, a request for 4096 becomes
    // 100, and the next call starts again at the front.
    count = std::min(count, m_text.size() - m_textPos);
    return m_text.data() + m_textPos;
}

std::size_t PtyFeeder::writeSome(std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = count - done;
        const char* from = text(n);
        const ssize_t written = ::write(m_master, from, n);
        // A full pty and a real error both end the loop; the caller sees only a short count.
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
        m_textPos = (m_textPos + static_cast<std::size_t>(written)) % m_text.size();
    }
    return done;
}

void PtyFeeder::discardReturned() {
    char sink[4096];
    while (::read(m_master, sink, sizeof sink) > 0) {
    }
}

PtyFeeder::Feed PtyFeeder::feedPaced(double bytesPerSecond, std::chrono::microseconds tick,
                                     std::chrono::milliseconds duration,
                                     std::uint64_t backlogLimit) {
    Feed feed;
    const auto start = Clock::now();
    const double total = bytesPerSecond * std::chrono::duration<double>(duration).count();
    for (long k = 0;; ++k) {
        // Tick times are counted from the start, so a late tick does not shift those after it.
        sleepUntil(start + k * tick);
        const double elapsed = secondsSince(start);
        // Due is the running total, not one tick's share, so a shortfall carries over. At 1000000
        // bytes/s, 30 ms in, 30000 are due; with 24000 sent, the backlog is 6000.
        const auto due = static_cast<std::uint64_t>(std::min(total, bytesPerSecond * elapsed));
        // What is due goes out within this tick as far as the reader takes it: the tty holds
        // only a few KB, so one write per tick would cap the rate near 4 MB/s.
        const auto tickEnd = start + (k + 1) * tick;
        while (due > feed.sent) {
            const std::size_t n = writeSome(static_cast<std::size_t>(due - feed.sent));
            feed.sent += n;
            if (n > 0) {
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(tickEnd - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{m_master, POLLOUT, 0};
            // Rounded up to whole milliseconds: 300 us left waits 1 ms, where a timeout of 0 would
            // give up at once.
            if (::poll(&p, 1, static_cast<int>((left.count() + 999) / 1000)) != 1) {
                break;
            }
        }
        feed.finalBacklog = due - feed.sent;
        feed.maxBacklog = std::max(feed.maxBacklog, feed.finalBacklog);
        if (feed.finalBacklog > backlogLimit) {
            feed.overran = true;
            break;
        }
        if (k % 64 == 0) {
            discardReturned();
        }
        // Uses the same elapsed value as due, so the last round has already tried to send the full
        // total.
        if (elapsed * bytesPerSecond >= total) {
            break;
        }
    }
    feed.seconds = secondsSince(start);
    return feed;
}

PtyFeeder::Feed PtyFeeder::feedFlatOut(std::chrono::milliseconds duration) {
    Feed feed;
    const auto start = Clock::now();
    const auto end = start + duration;
    for (long k = 0;; ++k) {
        const auto now = Clock::now();
        if (now >= end) {
            break;
        }
        pollfd p{m_master, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // The extra millisecond makes up for truncation; without it the last fraction would be
        // spent polling with no wait. The feed may therefore end slightly late.
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) == 1) {
            feed.sent += writeSome(1 << 16);
        }
        if (k % 64 == 0) {
            discardReturned();
        }
    }
    feed.seconds = secondsSince(start);
    return feed;
}
