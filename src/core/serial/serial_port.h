#pragma once

#include "core/serial/rx_ring.h"
#include "core/serial/rx_sink.h"
#include "core/serial/serial_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The program's connection to the supply. Open starts a monitor thread that reads the device and
// hands each received block to the owner (an RxSink), after appending the last block of every
// receive event to the ring under the rx lock. Open, Write and Close run on the UI thread; Close
// never waits for the monitor thread, which may be blocked in a delivery to that very thread.
// Every monitor thread has ended before the SerialPort is destroyed.
class SerialPort {
public:
    static constexpr int kReadMax = 1024;
    static constexpr int kBlockSize = 4096;

    explicit SerialPort(RxRing& ring = programRxRing());
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // name: a device path here ("/dev/ttyUSB0"; a bare "ttyUSB0" means /dev/ttyUSB0), "COM5" on
    // Windows. False when the port is missing, in use or refuses the settings; then nothing
    // changes.
    bool open(const std::string& name, RxSink* owner, std::uint32_t baud);
    // Same, over a device that is already open (tests use it to force faults).
    bool open(std::unique_ptr<SerialDevice> device, RxSink* owner);
    // Writes and returns when done; does nothing while closed.
    void write(const std::uint8_t* bytes, int length);
    // False when not open; otherwise stops the port (DTR dropped) and returns true at once.
    bool close();
    bool isOpen() const { return m_open.load(); }

    // The ring and its lock, for the Modbus read.
    std::mutex& rxLock() { return m_rxLock; }
    RxRing& ring() { return m_ring; }

private:
    struct Session;
    static void monitorThread(Session& session, std::shared_ptr<SerialDevice> device, RxRing& ring,
                              std::mutex& rxLock);
    void reapFinished();

    std::atomic<bool> m_open{false};
    std::mutex m_rxLock;
    RxRing& m_ring;
    std::shared_ptr<Session> m_current;
    std::vector<std::shared_ptr<Session>> m_sessions; // every session whose thread is not joined
};
