// SIGINT and SIGTERM blocked in every thread and taken with sigwait() on a thread of their own;
// SIGUSR1 sent to that thread ends it.
#include "interrupt_watch.h"

#include <csignal>
#include <pthread.h>
#include <thread>

struct InterruptWatch::Platform {
    sigset_t signals{};
    std::thread thread;
};

InterruptWatch::InterruptWatch() = default;

// SIGUSR1 is blocked too, so if the thread is busy in the callback the signal stays pending and
// the next sigwait() takes it. The join must come before the members go, because the thread writes
// m_interrupted.
InterruptWatch::~InterruptWatch() {
    if (m_platform && m_platform->thread.joinable()) {
        ::pthread_kill(m_platform->thread.native_handle(), SIGUSR1);
        m_platform->thread.join();
    }
}

bool InterruptWatch::start(std::function<void()> onInterrupt) {
    auto platform = std::make_unique<Platform>();
    sigemptyset(&platform->signals);
    sigaddset(&platform->signals, SIGINT);
    sigaddset(&platform->signals, SIGTERM);
    sigaddset(&platform->signals, SIGUSR1);
    // Blocking comes before the thread is created, since a new thread inherits its creator's mask
    // and sigwait() needs its signals blocked.
    if (::pthread_sigmask(SIG_BLOCK, &platform->signals, nullptr) != 0)
        return false;
    const sigset_t signals = platform->signals;
    platform->thread = std::thread([this, signals, onInterrupt = std::move(onInterrupt)] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&signals, &signal) != 0 || signal == SIGUSR1)
                return;
            // The flag goes up before the callback, so a loop woken by the callback already sees
            // interrupted() as true.
            m_interrupted = true;
            if (onInterrupt)
                onInterrupt();
        }
    });
    m_platform = std::move(platform);
    return true;
}
