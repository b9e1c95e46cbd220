#pragma once

#include <chrono>
#include <thread>

// Polls `done` every millisecond until it holds (true) or `limit` has passed (false): for what
// another thread or a device brings about.
template <typename Done> bool waitFor(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
