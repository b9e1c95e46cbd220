/*
 * Moves bytes through a circular buffer: append advances the head, drain advances the tail, and
 * equal indices mean empty.
 */
#include "core/serial/rx_ring.h"

int RxRing::append(const std::uint8_t* bytes, int count) {
    if (count <= 0)
        return 0;
    int i = 0;
    while ((m_head + 1) % kCapacity != m_tail) {
        m_buffer[m_head] = bytes[i];
        m_head = (m_head + 1) % kCapacity;
        if (++i == count)
            break;
    }
    return i;
}

int RxRing::drain(std::uint8_t* dest) {
    int i = 0;
    while (m_tail != m_head && i < kDrainMax) {
        dest[i++] = m_buffer[m_tail];
        m_tail = (m_tail + 1) % kCapacity;
    }
    return i;
}

void RxRing::clear() {
    m_head = 0;
    m_tail = 0;
}

int RxRing::size() const {
    // Once the head has wrapped round, adding kCapacity keeps the difference positive: head 2 and
    // tail 4094 give 4 bytes.
    return static_cast<int>((m_head + kCapacity - m_tail) % kCapacity);
}

int RxRing::peek(std::uint8_t* dest) const {
    int i = 0;
    for (std::uint32_t at = m_tail; at != m_head && i < kDrainMax; at = (at + 1) % kCapacity)
        dest[i++] = m_buffer[at];
    return i;
}
