#pragma once

#include "core/serial/serial_port.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// Records every block a SerialPort delivers. With the gate shut, a delivery waits (as the link's
// full queue does) until the gate opens or the port releases it at close, so a test can hold the
// monitor thread while it queues data behind it.
class RecordingSink : public RxSink {
public:
    using Ms = std::chrono::milliseconds;

    struct Delivery {
        std::vector<std::uint8_t> bytes;
        bool zeroAfter;
        int ringSizeAtDelivery; // -1 when no port is watched
    };

    // Also records how much the port's ring held when each block arrived.
    void watch(SerialPort* port) { m_port = port; }

    void onPortRx(const std::uint8_t* data, int count) override {
        int ringSize = -1;
        if (m_port) {
            std::lock_guard<std::mutex> lock(m_port->rxLock());
            ringSize = m_port->ring().size();
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_deliveries.push_back(
            {std::vector<std::uint8_t>(data, data + count), data[count] == 0, ringSize});
        m_total += count;
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_gateOpen || m_released; });
        --m_waiting;
    }
    void onPortClosing() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    void onPortLost() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_lost;
        m_totalAtLost = m_total;
        m_changed.notify_all();
    }
    // How often the port said its device has gone, and how many bytes had come by the first time.
    int lostCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lost;
    }
    long totalAtLost() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_totalAtLost;
    }
    bool waitForLost(Ms limit = Ms(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_lost > 0; });
    }

    void setGate(bool open) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateOpen = open;
        m_changed.notify_all();
    }
    bool waitForWaiting(Ms limit = Ms(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_waiting > 0; });
    }
    bool waitForTotal(long total, Ms limit = Ms(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_total >= total; });
    }
    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    std::vector<std::uint8_t> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::uint8_t> all;
        for (const auto& d : m_deliveries)
            all.insert(all.end(), d.bytes.begin(), d.bytes.end());
        return all;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.clear();
        m_total = 0;
    }

private:
    SerialPort* m_port = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
    long m_total = 0;
    int m_waiting = 0;
    int m_lost = 0;
    long m_totalAtLost = -1;
    bool m_gateOpen = true;
    bool m_released = false;
};
