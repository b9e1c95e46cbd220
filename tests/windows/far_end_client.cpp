/*
 * Speaks a line protocol over one loopback TCP connection: a command goes out as one line of text,
 * and its one-line reply is read before the next command can be sent. The constructor connects or
 * leaves the reason in m_error; after that the command methods go through ask, whose empty string
 * on failure turns into false, -1 or an empty result. Bytes travel as hex digits, so a newline in
 * the data cannot end a line early. The free functions at the end need no connection: they look at
 * the environment, a file and the exports of ntdll.
 */
#include "far_end_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Takes whole pairs: "0a4" gives the byte 0a and the odd last digit is dropped. std::stoi
    // throws if a pair does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

FarEndClient::FarEndClient() : m_socket(INVALID_SOCKET) {
    const char* port = std::getenv("TAVRIN_FAR_END_PORT");
    if (port == nullptr) {
        m_error = "TAVRIN_FAR_END_PORT is not set: run these tests through ./test --windows";
        return;
    }
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        m_error = "WSAStartup failed";
        return;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        m_error = "cannot reach the far end on port " + std::string(port);
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        return;
    }
    m_socket = s;
}

FarEndClient::~FarEndClient() {
    // The socket is stored only after WSAStartup and connect have both succeeded, so a valid one
    // means there is a Winsock start to undo as well.
    if (m_socket != INVALID_SOCKET) {
        ::closesocket(m_socket);
        ::WSACleanup();
    }
}

std::string FarEndClient::comPort() {
    const char* name = std::getenv("TAVRIN_COM_PORT");
    return name ? name : "COM5";
}

std::string FarEndClient::ask(const std::string& command) {
    if (m_socket == INVALID_SOCKET)
        return {};
    const std::string line = command + "\n";
    std::size_t done = 0;
    // send may take only part of the line, so the rest is offered again from where it stopped.
    while (done < line.size()) {
        const int n = ::send(m_socket, line.data() + done, static_cast<int>(line.size() - done), 0);
        if (n <= 0)
            return {};
        done += static_cast<std::size_t>(n);
    }
    std::string reply;
    char c;
    // Reading byte by byte takes nothing past the newline, so no buffer has to be kept between
    // calls. The wait has no limit of its own; if the connection ends before a newline, the
    // partial reply is dropped.
    while (::recv(m_socket, &c, 1, 0) == 1) {
        if (c == '\n')
            return reply;
        reply += c;
    }
    return {};
}

bool FarEndClient::send(const std::vector<std::uint8_t>& bytes) {
    return ask("send " + hex(bytes)) == "ok";
}

bool FarEndClient::sendText(const std::string& text) {
    return send(std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool FarEndClient::sendPattern(int count) {
    return ask("pattern " + std::to_string(count)) == "ok";
}

std::vector<std::uint8_t> FarEndClient::receive(int count, int limitMs) {
    const std::string reply = ask("recv " + std::to_string(count) + " " + std::to_string(limitMs));
    // compare copes with a reply shorter than the prefix, so the empty string of a failed ask is
    // simply unequal.
    if (reply.compare(0, 5, "data ") != 0)
        return {};
    return unhex(reply.substr(5));
}

int FarEndClient::queued() {
    const std::string reply = ask("queued");
    return reply.compare(0, 7, "queued ") == 0 ? std::atoi(reply.c_str() + 7) : -1;
}

std::string FarEndClient::line() {
    const std::string reply = ask("line");
    return reply.compare(0, 5, "line ") == 0 ? reply.substr(5) : std::string();
}

bool FarEndClient::stream(bool on) {
    return ask(on ? "stream on" : "stream off") == "ok";
}

bool FarEndClient::hangUp() {
    return ask("hangup") == "ok";
}

bool FarEndClient::renew() {
    return ask("renew") == "ok";
}

bool FarEndClient::discard() {
    return ask("discard") == "ok";
}

std::vector<std::uint8_t> FarEndClient::pattern(int count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    // The period of 251 does not divide the usual block sizes, so a lost or repeated block shows:
    // byte 4096 is 80, not 0 again.
    for (int i = 0; i < count; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

std::string modemLines() {
    const char* path = std::getenv("TAVRIN_MODEM_LINES");
    if (path == nullptr)
        return {};
    // Wine shows the Linux file system as drive Z:.
    std::string windowsPath = std::string("Z:") + path;
    for (char& c : windowsPath) {
        if (c == '/')
            c = '\\';
    }
    // A file that cannot be opened leaves the line empty, the same result as an unset variable.
    std::ifstream file(windowsPath);
    std::string line;
    std::getline(file, line);
    return line;
}

bool runningUnderWine() {
    // Wine's own ntdll exports this function and that of Windows does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
