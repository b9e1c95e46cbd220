#pragma once

#include <cstdint>

// Receives the blocks a SerialPort reads. The port calls onPortRx on its monitor thread; the data
// are valid only during the call. The sink must outlive every port that delivers to it.
class RxSink {
public:
    // count is 1..4096; data[count] is a zero byte.
    virtual void onPortRx(const std::uint8_t* data, int count) = 0;

    // Called by a port that is closing (or being destroyed), on the closing thread, before it waits
    // for its monitor thread: a delivery that waits for something (room in a queue) must return
    // now, and every later delivery of that session must return at once.
    virtual void onPortClosing() {}

    // The device has vanished (a hang-up, the adapter pulled, the far end of a network port gone,
    // a write that failed for good), after every block it delivered. Called once per session, on
    // the monitor thread or on the thread that wrote; the port stays open until its owner closes
    // it.
    virtual void onPortLost() {}

protected:
    ~RxSink() = default;
};
