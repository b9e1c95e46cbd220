#pragma once

#include <cstdint>

// Receives the blocks a SerialPort reads. The port calls OnPortRx on its monitor thread and
// expects it to return only once the block has been handled (the data are valid only during the
// call). The sink must outlive every port that delivers to it.
class RxSink {
public:
    // count is 1..4096; data[count] is a zero byte.
    virtual void onPortRx(const std::uint8_t* data, int count) = 0;

    // Called by a port that is being destroyed, on the thread that destroys it, before it waits
    // for its monitor threads: a delivery that is waiting for that very thread must return now,
    // must not run later against a destroyed receiver, and any later delivery returns at once.
    virtual void cancelPendingRx() {}

protected:
    ~RxSink() = default;
};
