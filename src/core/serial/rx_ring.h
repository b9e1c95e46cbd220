#pragma once

#include <array>
#include <cstdint>

// The receive ring. The monitor thread appends the last block of every receive event; the Modbus
// read clears, looks into and drains it. Every call is made with the port's rx lock held.
// One slot always stays free, so it holds at most 4095 bytes; when full, new bytes are dropped.
class RxRing {
public:
    static constexpr std::uint32_t kCapacity = 4096;
    static constexpr int kDrainMax = 32;

    // Stores up to count bytes; returns how many were stored (0 when count <= 0).
    int append(const std::uint8_t* bytes, int count);
    // Moves up to 32 bytes into dest, which must hold 32; returns how many.
    int drain(std::uint8_t* dest);
    // Copies up to 32 bytes into dest, which must hold 32, leaving them in the ring; returns how
    // many.
    int peek(std::uint8_t* dest) const;
    void clear();

    // Bytes held now.
    int size() const;

private:
    std::array<std::uint8_t, kCapacity> m_buffer{};
    std::uint32_t m_tail = 0;
    std::uint32_t m_head = 0;
};
