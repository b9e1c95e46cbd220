#include "core/serial/serial_port.h"

#include <algorithm>
#include <cstring>

SerialPort::SerialPort(RxRing& ring) : m_ring(ring) {}

SerialPort::~SerialPort() {
    close();
}

OpenResult SerialPort::open(const std::string& name, RxSink* owner, std::uint32_t baud) {
    if (m_open)
        return {OpenError::Busy};
    OpenedDevice opened = openSerialDevice(name, baud);
    if (opened.device)
        open(std::move(opened.device), owner);
    return opened.result;
}

bool SerialPort::open(std::unique_ptr<SerialDevice> device, RxSink* owner) {
    if (!device || m_open)
        return false;
    // Whatever was queued before this open is discarded, before the thread can see it.
    device->purge();
    m_device = std::move(device);
    m_sink = owner;
    m_stop = false;
    m_lost = false;
    m_thread = std::thread(&SerialPort::monitorThread, this);
    m_open = true;
    return true;
}

bool SerialPort::write(const std::uint8_t* bytes, int length) {
    if (!m_open || length <= 0)
        return true;
    if (m_device->write(bytes, length))
        return true;
    reportLost();
    return false;
}

void SerialPort::reportLost() {
    if (!m_lost.exchange(true) && m_sink != nullptr && !m_stop)
        m_sink->onPortLost();
}

bool SerialPort::close() {
    if (!m_open)
        return false;
    m_open = false;
    m_stop = true;
    m_device->wakeMonitor();
    m_device->release();
    if (m_sink != nullptr)
        m_sink->onPortClosing();
    m_thread.join();
    m_device.reset();
    m_sink = nullptr;
    return true;
}

void SerialPort::monitorThread() {
    // Zero byte after the data, so a receiver may read a block as a string.
    std::uint8_t block[kBlockSize + 1] = {};
    std::uint8_t buffer[kReadMax + 1];
    int blockLen = 0;
    SerialDevice& device = *m_device;

    auto deliver = [&](int count) {
        block[count] = 0;
        if (m_sink != nullptr && !m_stop)
            m_sink->onPortRx(block, count);
    };

    while (!m_stop) {
        const SerialDevice::Wake wake = device.waitForData();
        if (wake == SerialDevice::Wake::Gone)
            reportLost();
        if (wake != SerialDevice::Wake::Data)
            continue;
        // A peer that never pauses keeps bytes waiting for ever: the stop is looked at per read.
        while (!m_stop && device.bytesWaiting() > 0) {
            const int got = device.read(buffer, kReadMax);
            if (got <= 0)
                break;
            const int take = std::min(got, kBlockSize - blockLen);
            std::memcpy(block + blockLen, buffer, static_cast<std::size_t>(take));
            blockLen += take;
            if (blockLen == kBlockSize) {
                // A full block goes to the owner only; the ring gets the last block of the event.
                deliver(kBlockSize);
                blockLen = got - take;
                std::memcpy(block, buffer + take, static_cast<std::size_t>(blockLen));
            }
        }
        if (blockLen > 0 && !m_stop) {
            {
                std::lock_guard<std::mutex> lock(m_rxLock);
                m_ring.append(block, blockLen);
            }
            deliver(blockLen);
        }
        blockLen = 0;
    }
}
