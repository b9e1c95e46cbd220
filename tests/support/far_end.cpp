// The device end of the COM port that the Windows tests open under Wine: a pseudo-terminal whose
// slave the Wine prefix maps to a COM port (through a symbolic link that stays put while the
// terminal behind it is replaced), driven by the tests over a loopback TCP connection.
//
// Usage: far_end <link> <port-file>
//   Creates a pty, points <link> at its slave, listens on 127.0.0.1 on a free port and writes
//   that port number to <port-file>. Runs until killed.
//
// One command per line, one reply line each:
//   send <hex>          write the bytes to the port            -> ok
//   pattern <n>         write n bytes, byte i = i % 251         -> ok
//   recv <n> <ms>       what the port wrote, up to n bytes, waiting at most ms -> data <hex>
//   queued              bytes written but not yet read by the port -> queued <n>
//   stream on|off       keep writing a short line while on      -> ok
//   hangup              destroy the pty: the port's device vanishes -> ok
//   renew               a fresh pty behind the link              -> ok
//   discard             read and drop whatever the port wrote   -> ok
//   line                the line settings the port made          -> line <baud> <bits> <flags>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

class Terminal {
public:
    explicit Terminal(std::string link) : m_link(std::move(link)) {}
    ~Terminal() { close(); }

    bool renew() {
        close();
        char name[128];
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return false;
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // Replaced in one step, so Wine never finds the link missing.
        const std::string temp = m_link + ".new";
        ::unlink(temp.c_str());
        return ::symlink(name, temp.c_str()) == 0 && ::rename(temp.c_str(), m_link.c_str()) == 0;
    }

    void close() {
        // The slave is held too, so the master never sees a hang-up between the port's opens;
        // closing both is what makes the device vanish.
        for (int* fd : {&m_master, &m_slave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    void send(const std::vector<unsigned char>& bytes) const {
        std::size_t done = 0;
        while (m_master >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            pollfd p{m_master, POLLOUT, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return; // the port does not read: the rest is dropped
        }
    }

    std::vector<unsigned char> receive(std::size_t want, int limitMs) const {
        std::vector<unsigned char> got;
        int left = limitMs;
        while (m_master >= 0 && got.size() < want) {
            unsigned char buf[4096];
            const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, want - got.size()));
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                continue;
            }
            if (left <= 0)
                break;
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, 10);
            left -= 10;
        }
        return got;
    }

    // "19200 8 -parenb -cstopb -crtscts -ixon -ixoff": what the port's settings did to the line.
    std::string line() const {
        termios tio{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
            return "none";
        static const struct {
            speed_t speed;
            int baud;
        } speeds[] = {
            {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
        int baud = 0;
        for (const auto& s : speeds) {
            if (::cfgetospeed(&tio) == s.speed)
                baud = s.baud;
        }
        const int bits = (tio.c_cflag & CSIZE) == CS8 ? 8 : (tio.c_cflag & CSIZE) == CS7 ? 7 : 0;
        auto flag = [](bool on, const char* name) { return std::string(on ? " +" : " -") + name; };
        return std::to_string(baud) + " " + std::to_string(bits) +
               flag(tio.c_cflag & PARENB, "parenb") + flag(tio.c_cflag & CSTOPB, "cstopb") +
               flag(tio.c_cflag & CRTSCTS, "crtscts") + flag(tio.c_iflag & IXON, "ixon") +
               flag(tio.c_iflag & IXOFF, "ixoff");
    }

    int queued() const {
        int n = 0;
        if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &n) != 0)
            return -1;
        return n;
    }

private:
    std::string m_link;
    int m_master = -1;
    int m_slave = -1;
};

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<unsigned char> unhex(const std::string& text) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string handle(Terminal& tty, const std::string& line, bool& streaming) {
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "send") {
        tty.send(unhex(arg));
    } else if (word == "pattern") {
        std::vector<unsigned char> bytes(std::stoul(arg));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i % 251);
        tty.send(bytes);
    } else if (word == "recv") {
        std::size_t want = 0;
        int ms = 0;
        if (std::sscanf(arg.c_str(), "%zu %d", &want, &ms) != 2)
            return "error";
        return "data " + hex(tty.receive(want, ms));
    } else if (word == "line") {
        return "line " + tty.line();
    } else if (word == "queued") {
        return "queued " + std::to_string(tty.queued());
    } else if (word == "stream") {
        streaming = arg == "on";
    } else if (word == "hangup") {
        streaming = false;
        tty.close();
    } else if (word == "renew") {
        streaming = false;
        if (!tty.renew())
            return "error";
    } else if (word == "discard") {
        tty.receive(1 << 30, 0);
    } else {
        return "error";
    }
    return "ok";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: far_end <link> <port-file>\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Terminal tty(argv[1]);
    if (!tty.renew()) {
        std::perror("pty");
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    if (FILE* f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%d\n", ntohs(addr.sin_port));
        std::fclose(f);
    }

    const std::vector<unsigned char> line = {'V', 'O', 'U', 'T', '1',  ' ', '1',
                                             '2', '.', '0', '0', '\r', '\n'};
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        bool streaming = false;
        std::string pending;
        for (bool open = true; open;) {
            pollfd p{client, POLLIN, 0};
            const int rc = ::poll(&p, 1, streaming ? 0 : -1);
            if (streaming) {
                tty.send(line);
                tty.receive(1 << 20, 0); // what the port writes meanwhile is not kept
            }
            if (rc <= 0)
                continue;
            char buf[65536];
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string command = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!command.empty() && command.back() == '\r')
                    command.pop_back();
                const std::string reply = handle(tty, command, streaming) + "\n";
                if (::write(client, reply.data(), reply.size()) !=
                    static_cast<ssize_t>(reply.size()))
                    open = false;
            }
        }
        ::close(client);
    }
}
