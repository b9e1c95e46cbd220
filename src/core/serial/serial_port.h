#pragma once

#include "core/serial/rx_ring.h"
#include "core/serial/rx_sink.h"
#include "core/serial/serial_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The connection to the supply's serial device. Open starts a monitor thread that reads the device
// and hands each received block to the owner (an RxSink), after appending the last block of every
// receive event to the ring under the rx lock. Open, write and close run on one thread (the
// owner's); close stops the monitor thread and waits for it, after releasing a delivery that waits
// (RxSink::onPortClosing), so it never waits for the thread that calls it. A device that vanishes
// is told to the owner once (RxSink::onPortLost), whether the monitor thread or a write found it.
class SerialPort {
public:
    static constexpr int kReadMax = 1024;
    static constexpr int kBlockSize = 4096;

    explicit SerialPort(RxRing& ring);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // name: a device path here ("/dev/ttyUSB0"; a bare "ttyUSB0" means /dev/ttyUSB0), "COM5" on
    // Windows. When the port is missing, in use or refuses the settings the result says which, and
    // nothing changes; a port that is open already answers Busy.
    OpenResult open(const std::string& name, RxSink* owner, std::uint32_t baud);
    // Same, over a device that is already open (tests use it to force faults).
    bool open(std::unique_ptr<SerialDevice> device, RxSink* owner);
    // Writes and returns when done; does nothing while closed. False when the device has gone.
    bool write(const std::uint8_t* bytes, int length);
    // False when not open. Otherwise drops DTR, gives the device up and ends the monitor thread:
    // once it returns nothing more is read from the device or delivered, and the port can be
    // opened again at once. Never call it from the monitor thread (from onPortRx).
    bool close();
    bool isOpen() const { return m_open.load(); }

    // The ring and its lock, for the Modbus read.
    std::mutex& rxLock() { return m_rxLock; }
    RxRing& ring() { return m_ring; }

private:
    void monitorThread();
    void reportLost();

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false}; // told to the sink in this session
    std::mutex m_rxLock;
    RxRing& m_ring;
    std::unique_ptr<SerialDevice> m_device;
    RxSink* m_sink = nullptr;
    std::thread m_thread;
};
