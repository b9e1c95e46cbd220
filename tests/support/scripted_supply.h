#pragma once

#include "support/pty.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Plays the supply on a pseudo-terminal's master side from a script: every request the link
// writes (a text line without its line feed, or a Modbus request frame) goes to the script, which
// says what to answer, how late, and whether in two parts.
class ScriptedSupply {
public:
    struct Answer {
        std::string bytes;
        std::chrono::milliseconds delay{0};               // before the first byte
        std::optional<std::chrono::milliseconds> split{}; // the second half this much later
    };
    using Script = std::function<std::optional<Answer>(const std::string& request)>;

    ScriptedSupply(const Pty& pty, bool modbus, Script script);
    ~ScriptedSupply();
    ScriptedSupply(const ScriptedSupply&) = delete;
    ScriptedSupply& operator=(const ScriptedSupply&) = delete;

    // The requests so far, in the order they came.
    std::vector<std::string> requests() const;

private:
    void run();
    void answer(const std::string& request);

    const Pty& m_pty;
    const bool m_modbus;
    Script m_script;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
