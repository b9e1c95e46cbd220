/*
 * Runs the simulated supply behind a pseudo-terminal from one poll loop, with no threads. open()
 * has to succeed before run(), which then waits for input, for the silence that closes a frame,
 * for queued output or for a flood tick. Received bytes go through the framer, which fills a list
 * of replies; these wait in the output queue until sendDue() writes them. The model is advanced to
 * the present before the framer runs, so a request sees the load of its own moment. The destructor
 * undoes whatever open() managed to set up.
 */
#include "sim/sim_server.h"

#include "core/protocol/modbus_framing.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

ModbusSlave::Options slaveOptions(const SimOptions& o) {
    ModbusSlave::Options s;
    s.slave = static_cast<std::uint8_t>(o.slave);
    s.floatOrder = o.floatOrder;
    s.badCrc = o.badCrc;
    s.wrongSlave = o.wrongSlave;
    return s;
}

OutputQueue::Options queueOptions(const SimOptions& o) {
    OutputQueue::Options q;
    q.replyDelay = std::chrono::milliseconds(o.replyDelayMs);
    q.splitReplies = o.splitReply;
    return q;
}

// While more than this waits to be read, the flood pauses instead of piling up.
constexpr std::size_t kFloodBacklog = 4096;

} // namespace

// Members are initialised in the order the header declares them, not in the order written here.
// The model must stay declared before the two protocols, those before the framer, and m_start
// before the clock and the two time points that read it.
SimServer::SimServer(const SimOptions& options)
    : m_options(options), m_model(options.loadOhms, options.loadProfile, options.seed),
      m_ascii(m_model), m_modbus(m_model, slaveOptions(options)), m_framer(m_ascii, m_modbus),
      m_output(queueOptions(options)), m_start(Clock::now()),
      m_profileClock(m_start, options.timeScale), m_lastRx(m_start), m_nextFlood(m_start),
      m_silence(modbusSilence(options.baud)) {
    // Without a flood rate m_flood stays null, and run() tests the pointer before each use.
    if (options.floodBytesPerS > 0)
        m_flood = std::make_unique<FloodSource>(options.floodBytesPerS);
    // The model is still at second 0 here, so with --output-on a trip time of 5 counts from 0 and
    // fires at the first advance that reaches 5.
    m_model.setOcpTripAfter(options.ocpTripAfter);
    if (options.outputOn)
        m_model.setOutput(true);
}

SimServer::~SimServer() {
    if (m_linked) {
        // Remove the link only while it still points at our port.
        char target[PATH_MAX];
        // readlink() adds no terminator, so the string is built from the returned length.
        const ssize_t n = readlink(m_options.linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_portName)
            unlink(m_options.linkPath.c_str());
    }
    // Both descriptors start at -1, so this also cleans up after an open() that failed halfway.
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
}

// Each failure returns at once and leaves what is already open to the destructor. The slave end
// can be opened only after grantpt() and unlockpt().
bool SimServer::open(std::string& error) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(m_master);
    if (name == nullptr) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    // ptsname() returns static storage, so the name is copied for portName() and for the link
    // check in the destructor.
    m_portName = name;
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // sendDue() writes until the terminal refuses more; on a blocking descriptor that last write
    // would stall the whole loop.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Our own slave end stays open for the whole run: without it the master reports a
    // hang-up whenever the peer closes, and the peer would see one between its opens.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    if (tcgetattr(m_slave, &t) == 0) {
        // In the default line mode the terminal would echo, translate line ends and hold input
        // back until a newline, which would corrupt binary Modbus frames.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(m_slave, TCSANOW, &t);
    }
    if (!m_options.logPath.empty() && !m_log.open(m_options.logPath, m_start)) {
        error = "cannot write " + m_options.logPath + ": " + std::strerror(errno);
        return false;
    }
    // The link is made last, so a peer that finds it meets a port that is already raw, and a log
    // that fails to open leaves no link behind.
    if (!m_options.linkPath.empty()) {
        const char* link = m_options.linkPath.c_str();
        struct stat st {};
        // lstat() sees the link itself even when its target is gone. An ordinary file at this path
        // is not removed; symlink() then fails and open() reports it.
        if (lstat(link, &st) == 0 && S_ISLNK(st.st_mode))
            unlink(link); // a link left by an earlier run that was killed
        if (symlink(name, link) != 0) {
            error = "cannot make the link " + m_options.linkPath + ": " + std::strerror(errno);
            return false;
        }
        m_linked = true;
    }
    return true;
}

// Each pass works out the earliest deadline, sleeps until then or until a descriptor is ready, and
// handles what came. It ends on the stop fd or on a ppoll() error other than an interrupting
// signal.
void SimServer::run(int stopFd) {
    for (;;) {
        Clock::time_point now = Clock::now();
        // The next moment something is due: the silence that ends a frame, a reply, the
        // next flood tick.
        Clock::time_point wake = now + std::chrono::seconds(1);
        const bool waitingForSilence = m_framer.awaitingSilence();
        if (waitingForSilence && m_lastRx + m_silence < wake)
            wake = m_lastRx + m_silence;
        const auto nextOut = m_output.nextDue();
        // Output already due waits for POLLOUT instead of shortening the sleep; a zero timeout
        // would spin while the terminal is full.
        const bool outputDue = nextOut && *nextOut <= now;
        if (nextOut && !outputDue && *nextOut < wake)
            wake = *nextOut;
        if (m_flood && m_nextFlood < wake)
            wake = m_nextFlood;

        pollfd fds[2] = {{m_master, static_cast<short>(POLLIN | (outputDue ? POLLOUT : 0)), 0},
                         {stopFd, POLLIN, 0}};
        // Nanoseconds keep short silences exact where poll() would round to milliseconds: 3.5 ms
        // becomes 0 s and 3500000 ns. A deadline already past leaves ts at zero, so ppoll()
        // returns at once.
        const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
        timespec ts{};
        if (waitNs.count() > 0) {
            ts.tv_sec = static_cast<time_t>(waitNs.count() / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(waitNs.count() % 1'000'000'000);
        }
        const int rc = ppoll(fds, 2, &ts, nullptr);
        if (rc < 0 && errno != EINTR)
            break;
        // The sleep may have lasted up to a second, so the time is read again before anything is
        // stamped or compared with it.
        now = Clock::now();
        // The stop fd is checked first, so steady input cannot delay the exit; output still queued
        // is not sent.
        if (rc > 0 && (fds[1].revents & POLLIN))
            return;
        if (rc > 0 && !(fds[0].revents & POLLIN) &&
            (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            // Our own slave end keeps hang-ups away; should the master report one all the
            // same, wait for the stop signal a little instead of spinning.
            pollfd stop{stopFd, POLLIN, 0};
            if (poll(&stop, 1, 10) > 0)
                return;
            continue;
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            receive(now);
        } else if (waitingForSilence && now >= m_lastRx + m_silence) {
            // Only a poll that found nothing to read counts as silence, so a reader that
            // was slow to wake never splits a frame that kept arriving.
            std::vector<std::vector<std::uint8_t>> replies;
            // A frame completed by silence is carried out inside silence(), so the model must be
            // up to date first.
            advanceModel(now);
            m_framer.silence(replies);
            queueReplies(replies, now);
        }
        if (m_flood && now >= m_nextFlood)
            flood(now);
        // Sending comes last so that replies and flood bytes queued in this pass can leave in it
        // once they are due.
        sendDue(now);
    }
}

void SimServer::advanceModel(Clock::time_point now) {
    m_model.advanceTo(m_profileClock.secondsAt(now));
}

// Takes at most 4096 bytes per pass; anything left makes the next poll return at once.
void SimServer::receive(Clock::time_point now) {
    std::uint8_t buf[4096];
    const ssize_t n = read(m_master, buf, sizeof buf);
    if (n <= 0)
        return;
    const auto count = static_cast<std::size_t>(n);
    m_rxBytes += count;
    // Every successful read restarts the silence that run() measures.
    m_lastRx = now;
    m_log.record("RX", buf, count, now);
    advanceModel(now);
    std::vector<std::vector<std::uint8_t>> replies;
    m_framer.feed(buf, count, replies);
    queueReplies(replies, now);
}

void SimServer::queueReplies(std::vector<std::vector<std::uint8_t>>& replies,
                             Clock::time_point now) {
    // The framer has already handled the request, so a silent supply still obeys commands and only
    // its answers vanish. Flood bytes do not pass through here.
    if (m_options.silent)
        return;
    for (const auto& reply : replies)
        m_output.pushReply(reply, now);
}

void SimServer::flood(Clock::time_point now) {
    const std::size_t n = m_flood->due(now - m_start);
    if (n > 0) {
        // With 5000 bytes queued this tick's share is skipped; with exactly 4096 it is still
        // added.
        if (m_output.queuedBytes() > kFloodBacklog) {
            m_flood->skip(n);
        } else {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(n);
            m_flood->take(n, bytes);
            m_output.pushNow(bytes.data(), bytes.size(), now);
        }
    }
    // Counted from now rather than from the missed tick, so a late pass is not followed by a burst
    // of ticks.
    m_nextFlood = now + m_flood->tick();
}

void SimServer::sendDue(Clock::time_point now) {
    for (;;) {
        const auto [data, length] = m_output.due(now);
        if (length == 0)
            return;
        const ssize_t n = write(m_master, data, length);
        if (n <= 0)
            return; // full: poll says when it can take more
        const auto count = static_cast<std::size_t>(n);
        m_log.record("TX", data, count, now);
        m_txBytes += count;
        // Only what write() accepted is logged, counted and taken off the queue: if 120 of 300
        // bytes fit, the other 180 stay queued.
        m_output.consume(count);
    }
}

// The casts make each counter match %llu whatever its own integer type.
std::string SimServer::summary() const {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "psu-sim: received %llu bytes, sent %llu; text commands %llu, ignored %llu "
                  "(overlong %llu); modbus replies %llu (exceptions %llu), frames rejected "
                  "%llu, dropped %llu; replies dropped %llu",
                  static_cast<unsigned long long>(m_rxBytes),
                  static_cast<unsigned long long>(m_txBytes),
                  static_cast<unsigned long long>(m_ascii.commands()),
                  static_cast<unsigned long long>(m_ascii.ignored()),
                  static_cast<unsigned long long>(m_ascii.overlong()),
                  static_cast<unsigned long long>(m_modbus.served()),
                  static_cast<unsigned long long>(m_modbus.exceptions()),
                  static_cast<unsigned long long>(m_modbus.rejected()),
                  static_cast<unsigned long long>(m_framer.framesDropped()),
                  static_cast<unsigned long long>(m_output.dropped()));
    return buf;
}
