#pragma once

#include "core/link/exchange_queue.h"

#include <chrono>

// The queue's deadlines, timed by the real timer unless a test holds them: then an exchange that
// is written meanwhile ends by its reply alone, and a loaded machine cannot make it race its real
// deadline. Hold them from the write on (an exchange's beforeSend), so that the quiet spell before
// the first request after an open still ends.
template <typename Timer> struct HeldDeadlines : DeadlineTimer {
    explicit HeldDeadlines(Timer& timer) : timer(timer) {}
    void startDeadline(std::chrono::milliseconds after) override {
        // The timer still wakes its owner, which pumps every block at once while an exchange
        // waits.
        timer.startDeadline(after);
        if (held)
            timer.cancelDeadline();
    }
    void cancelDeadline() override { timer.cancelDeadline(); }
    Timer& timer;
    bool held = false;
};
