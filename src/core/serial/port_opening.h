#pragma once

#include "core/serial/serial_device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Opens a port on a thread of its own, so that the thread that asked (the window's) goes on while
// a host on the network is looked up, connected and its far port set. The owner takes the result
// once `done` has told it the open has ended. Destroying the opening gives up an open still under
// way and waits for its thread, which the cancel ends at once (a host name being looked up ends
// when the system's resolver answers).
class PortOpening {
public:
    // done: called once, on the opening thread, when the result is in; it should only hand the
    // news to the owner's thread.
    PortOpening(std::string name, std::uint32_t baud, std::function<void()> done);
    ~PortOpening();
    PortOpening(const PortOpening&) = delete;
    PortOpening& operator=(const PortOpening&) = delete;

    const std::string& name() const { return m_name; }
    bool finished() const { return m_finished.load(); }
    // Once finished: the device, or why there is none. Taken once; empty before it finished.
    OpenedDevice take();

private:
    const std::string m_name;
    OpenCancel m_cancel;
    std::atomic<bool> m_finished{false};
    OpenedDevice m_result; // written by the opening thread before m_finished
    std::thread m_thread;
};
