#pragma once

#include <atomic>
#include <functional>
#include <memory>

// Ends a long run (monitor) cleanly when the operator interrupts it (Ctrl+C) or the system asks
// it to stop: the signal is taken on a thread of its own, which raises the flag and calls the
// callback (that wakes the main loop). Must be started before any other thread, so that every
// thread leaves these signals to it. The platform layer is interrupt_watch_posix.cpp (a _win32
// twin would use the console control handler).
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // False when the watch could not be set up (the signals then keep their default action).
    bool start(std::function<void()> onInterrupt);
    bool interrupted() const { return m_interrupted.load(); }

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    std::atomic<bool> m_interrupted{false};
};
