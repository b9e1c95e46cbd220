/*
 * Answers requests on a pseudo-terminal's master side from a thread of its own. run() collects
 * bytes, cuts them into whole requests and hands each to answer(), which records it and writes
 * what the script returns. The recorded list is shared with the test's thread under m_mutex.
 */
#include "support/scripted_supply.h"

#include <poll.h>
#include <unistd.h>

ScriptedSupply::ScriptedSupply(const Pty& pty, bool modbus, Script script)
    : m_pty(pty), m_modbus(modbus), m_script(std::move(script)) {
    // Started in the body, when the members that run() reads are already initialised.
    m_thread = std::thread([this] { run(); });
}

ScriptedSupply::~ScriptedSupply() {
    // Set before join(), which would otherwise wait forever.
    m_stop = true;
    m_thread.join();
}

std::vector<std::string> ScriptedSupply::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ScriptedSupply::run() {
    std::string pending;
    while (!m_stop) {
        // Wakes now and then to see the stop flag.
        pollfd p{m_pty.master(), POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (;;) {
            std::size_t length = std::string::npos;
            // The second byte is the function code: 0x10 with two registers takes 1+1+2+2+1+4+2 =
            // 13 bytes; other requests are taken as 8.
            if (m_modbus && pending.size() >= 2)
                length = pending[1] == 0x10 ? 13 : 8;
            else if (!m_modbus && pending.find('\n') != std::string::npos)
                length = pending.find('\n') + 1;
            if (length == std::string::npos || pending.size() < length)
                break;
            std::string request = pending.substr(0, m_modbus ? length : length - 1);
            pending.erase(0, length);
            answer(request);
        }
    }
}

void ScriptedSupply::answer(const std::string& request) {
    {
        // Recorded before the script runs, so whoever sees an answer also finds its request.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    const std::optional<Answer> answer = m_script(request);
    if (!answer)
        return;
    std::this_thread::sleep_for(answer->delay);
    if (!answer->split) {
        m_pty.write(answer->bytes);
        return;
    }
    const std::size_t half = answer->bytes.size() / 2;
    m_pty.write(answer->bytes.substr(0, half));
    std::this_thread::sleep_for(*answer->split);
    m_pty.write(answer->bytes.substr(half));
}
