#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One open serial device, as the engine needs it. The platform layer (serial_device_posix.cpp,
// serial_device_win32.cpp) provides it; tests may provide their own to force faults.
class SerialDevice {
public:
    enum class Wake { Data, Stop };

    // Closes the device.
    virtual ~SerialDevice() = default;

    // Monitor thread: blocks, without a timeout, until bytes arrive or wakeMonitor was called.
    // Stop is sticky: once woken, every later call returns Stop at once. A device that has
    // vanished (hang-up, adapter pulled) is no longer watched: the call then waits for Stop only.
    virtual Wake waitForData() = 0;
    // Bytes waiting in the driver's input queue.
    virtual int bytesWaiting() = 0;
    // Reads up to max bytes, going on while a new byte follows within 1 ms; 0 when nothing came.
    // Once wakeMonitor was called it returns without waiting for more.
    virtual int read(std::uint8_t* buffer, int max) = 0;
    // Discards whatever is queued in either direction.
    virtual void purge() = 0;

    // Writes all bytes and returns when the driver has taken them. Failures are absorbed.
    virtual void write(const std::uint8_t* bytes, int length) = 0;

    // Any thread: makes waitForData return Stop, now and ever after.
    virtual void wakeMonitor() = 0;
    // At close, before the monitor thread has ended: drop DTR and give up the exclusive claim.
    virtual void release() = 0;
};

// Opens the named port exclusively as 8N1 without flow control at the given baud rate, with DTR
// and RTS raised. Null when the port is missing, in use, or refuses the settings.
std::unique_ptr<SerialDevice> openSerialDevice(const std::string& name, std::uint32_t baud);
