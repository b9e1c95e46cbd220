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
#include "support/pty.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Ms = Pty::Ms;

// The pseudo-terminal behind the link, replaced as a whole.
class Terminal {
public:
    explicit Terminal(std::string link) : m_link(std::move(link)) {}

    bool renew() {
        m_pty = std::make_unique<Pty>();
        if (!m_pty->ok())
            return false;
        // Replaced in one step, so Wine never finds the link missing.
        const std::string temp = m_link + ".new";
        ::unlink(temp.c_str());
        return ::symlink(m_pty->path().c_str(), temp.c_str()) == 0 &&
               ::rename(temp.c_str(), m_link.c_str()) == 0;
    }

    // Both sides closed: the port's device vanishes.
    void close() { m_pty.reset(); }

    // What the port does not take within 2 s is dropped.
    void send(const std::string& bytes) const {
        if (m_pty)
            m_pty->write(bytes, Ms(2000));
    }

    std::string receive(std::size_t want, int limitMs) const {
        return m_pty ? m_pty->read(want, Ms(limitMs)) : std::string();
    }

    // Whatever the port has written so far.
    std::string drain() const { return m_pty ? m_pty->readUntilQuiet(Ms(0), Ms(1000)) : ""; }

    // "19200 8 -parenb -cstopb -crtscts -ixon -ixoff": what the port's settings did to the line.
    std::string line() const {
        termios tio{};
        if (!m_pty || ::tcgetattr(m_pty->slave(), &tio) != 0)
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

    int queued() const { return m_pty ? m_pty->queued() : -1; }

private:
    std::string m_link;
    std::unique_ptr<Pty> m_pty;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string handle(Terminal& tty, const std::string& line, bool& streaming) {
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "send") {
        tty.send(unhex(arg));
    } else if (word == "pattern") {
        std::string bytes(std::stoul(arg), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i % 251);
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
        tty.drain();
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

    const std::string line = "VOUT1 12.00\r\n";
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
                tty.drain(); // what the port writes meanwhile is not kept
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
