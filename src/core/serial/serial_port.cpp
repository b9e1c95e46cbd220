#include "core/serial/serial_port.h"

#include <algorithm>
#include <cstring>
#include <thread>

// One open of the port: its device and its monitor thread. A session outlives Close while its
// thread may still be handing a block to the UI thread; Open never waits for it, the destructor
// does (after cancelling the hand-over).
struct SerialPort::Session {
    std::shared_ptr<SerialDevice> device; // the UI thread's reference; the thread has its own
    RxSink* sink = nullptr;
    std::atomic<bool> open{true};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

SerialPort::SerialPort(RxRing& ring) : m_ring(ring) {}

SerialPort::~SerialPort() {
    close();
    for (const auto& session : m_sessions) {
        session->cancelled = true;
        if (session->sink && !session->finished)
            session->sink->cancelPendingRx();
    }
    for (const auto& session : m_sessions)
        session->thread.join();
}

bool SerialPort::open(const std::string& name, RxSink* owner, std::uint32_t baud) {
    if (m_open)
        return false;
    return open(openSerialDevice(name, baud), owner);
}

bool SerialPort::open(std::unique_ptr<SerialDevice> device, RxSink* owner) {
    if (!device || m_open)
        return false;
    reapFinished();
    // Whatever was queued before this open is discarded, before the thread can see it.
    device->purge();
    auto session = std::make_shared<Session>();
    session->device = std::move(device);
    session->sink = owner;
    session->thread = std::thread(&SerialPort::monitorThread, std::ref(*session), session->device,
                                  std::ref(m_ring), std::ref(m_rxLock));
    m_sessions.push_back(session);
    m_current = std::move(session);
    m_open = true;
    return true;
}

void SerialPort::write(const std::uint8_t* bytes, int length) {
    if (!m_open || !m_current || length <= 0)
        return;
    m_current->device->write(bytes, length);
}

bool SerialPort::close() {
    if (!m_open)
        return false;
    m_open = false;
    std::shared_ptr<Session> session = std::move(m_current);
    std::shared_ptr<SerialDevice> device = std::move(session->device);
    session->open = false;
    device->wakeMonitor();
    device->release();
    // The device itself is closed by whichever lets go of it last: here, or the monitor thread
    // once it has seen the stop.
    return true;
}

void SerialPort::reapFinished() {
    for (const auto& session : m_sessions) {
        if (session->finished)
            session->thread.join();
    }
    auto joined = [](const std::shared_ptr<Session>& s) { return !s->thread.joinable(); };
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(), joined),
                     m_sessions.end());
}

void SerialPort::monitorThread(Session& session, std::shared_ptr<SerialDevice> device, RxRing& ring,
                               std::mutex& rxLock) {
    // Zero byte after the data, so a receiver may read a block as a string.
    std::uint8_t block[kBlockSize + 1] = {};
    std::uint8_t buffer[kReadMax + 1];
    int blockLen = 0;

    auto deliver = [&](int count) {
        block[count] = 0;
        if (session.sink && !session.cancelled)
            session.sink->onPortRx(block, count);
    };

    while (session.open) {
        if (device->waitForData() != SerialDevice::Wake::Data)
            continue;
        for (;;) {
            if (device->bytesWaiting() == 0)
                break;
            const int got = device->read(buffer, kReadMax);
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
        if (blockLen > 0) {
            {
                std::lock_guard<std::mutex> lock(rxLock);
                ring.append(block, blockLen);
            }
            deliver(blockLen);
            blockLen = 0;
        }
    }
    device.reset();
    session.finished = true;
}
