#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// One open serial device, as the engine needs it. The platform layer (serial_device_posix.cpp,
// serial_device_win32.cpp) provides it; tests may provide their own to force faults.
class SerialDevice {
public:
    enum class Wake { Data, Stop, Gone };

    // Closes the device.
    virtual ~SerialDevice() = default;

    // Monitor thread: blocks, without a timeout, until bytes arrive or wakeMonitor was called.
    // Stop is sticky: once woken, every later call returns Stop at once. A device that has
    // vanished (hang-up, adapter pulled, the far end of a network port closed or reset) answers
    // Gone once, after the bytes that came before; from then on it is no longer watched and the
    // call waits for Stop only.
    virtual Wake waitForData() = 0;
    // Bytes waiting in the driver's input queue.
    virtual int bytesWaiting() = 0;
    // Reads up to max bytes, going on while a new byte follows within 1 ms; 0 when nothing came.
    // Once wakeMonitor was called it returns without waiting for more.
    virtual int read(std::uint8_t* buffer, int max) = 0;
    // Discards whatever is queued in either direction.
    virtual void purge() = 0;

    // Writes all bytes and returns when the driver has taken them. False when the device has
    // vanished (the write failed for good); a write that stalls is given up and its bytes
    // dropped, as a driver would, but the device is still there.
    virtual bool write(const std::uint8_t* bytes, int length) = 0;

    // Any thread: makes waitForData return Stop, now and ever after.
    virtual void wakeMonitor() = 0;
    // At close, before the monitor thread has ended: drop DTR and give up the exclusive claim.
    virtual void release() = 0;
};

// Why a port did not open. The program shows one message for all of them; tavrin-cli names each.
enum class OpenError {
    None,             // it opened
    NotFound,         // no device of that name
    Busy,             // another program (or this one) holds it
    PermissionDenied, // the user may not open it
    NotATty,          // the name is not a serial device
    SettingsRefused,  // the device refuses the baud rate or the 8N1 frame
    TimedOut,         // a port over the network: the host did not answer in time
    NotSupported,     // this build cannot open a port of that kind
    System,           // anything else; systemCode holds the system's error number
};

// What an open came to: converts to true when the port opened.
struct OpenResult {
    OpenError error = OpenError::None;
    int systemCode = 0; // errno, or GetLastError() on Windows; 0 unless the system said more

    explicit operator bool() const { return error == OpenError::None; }
};

struct OpenedDevice {
    std::unique_ptr<SerialDevice> device; // null unless result says it opened
    OpenResult result;
};

// Lets another thread give up an open that waits (a port over the network: the host looked up and
// connected, the far port set). An open that never waits ignores it.
class OpenCancel {
public:
    OpenCancel();
    ~OpenCancel();
    OpenCancel(const OpenCancel&) = delete;
    OpenCancel& operator=(const OpenCancel&) = delete;

    // Any thread; the open under way ends soon after with System / ECANCELED.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    // Where the platform waits on descriptors: one that turns readable once cancelled; else -1.
    int descriptor() const { return m_descriptor; }

private:
    std::atomic<bool> m_cancelled{false};
    int m_descriptor = -1;
};

// Opens the named port exclusively as 8N1 without flow control at the given baud rate, with DTR
// and RTS raised; otherwise says why it could not. "socket://HOST:PORT" and
// "rfc2217://HOST:PORT" name a port over the network (network_port_name.h); connecting to one
// takes a few seconds at most, unless cancel (which must outlive the call) gives it up sooner.
OpenedDevice openSerialDevice(const std::string& name, std::uint32_t baud,
                              const OpenCancel* cancel = nullptr);

// The system's path of a port name: "/dev/ttyUSB0" for "ttyUSB0" (a path stays as it is),
// "\\.\COM5" for "COM5"; empty when the name cannot be a port.
std::string serialDevicePath(const std::string& name);
