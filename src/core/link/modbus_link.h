#pragma once

#include "core/serial/rx_ring.h"

#include <cstdint>
#include <mutex>

// What the Modbus exchange needs of the terminal page that owns the port: its frame log, its raw
// send (which counts TX bytes), whether the port is open, and the receive ring with its lock.
class ModbusLink {
public:
    // Appends the frame to the command log as hex bytes.
    virtual void logFrameHex(const std::uint8_t* bytes, int length) = 0;
    virtual bool isOpen() = 0;
    // Writes the bytes and returns when they have been written.
    virtual void sendRaw(const std::uint8_t* bytes, int length) = 0;
    virtual std::mutex& rxLock() = 0;
    virtual RxRing& ring() = 0;

protected:
    ~ModbusLink() = default;
};
