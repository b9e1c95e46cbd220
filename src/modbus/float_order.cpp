/*
 * Moves a float's bit pattern into and out of four frame bytes in a chosen order. Both directions
 * use the same table, so each undoes the other for the same order.
 */
#include "modbus/float_order.h"

#include <cstring>

namespace {

// Position in the frame of A, B, C, D for each order.
constexpr int kPlace[4][4] = {
    {3, 2, 1, 0}, // DCBA
    {0, 1, 2, 3}, // ABCD
    {2, 3, 0, 1}, // CDAB
    {1, 0, 3, 2}, // BADC
};

const int* placesFor(int order) {
    return (order >= 0 && order <= 3) ? kPlace[order] : kPlace[kOrderABCD];
}

} // namespace

FloatBytes FloatToBytes(float value, int order) {
    std::uint32_t w = 0;
    std::memcpy(&w, &value, sizeof w);
    // Shifts name the bytes by significance, whatever the host's byte order. For 1.0 (0x3F800000),
    // CDAB gives 00 00 3F 80.
    const std::uint8_t abcd[4] = {
        static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
        static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
    const int* place = placesFor(order);
    FloatBytes out{};
    for (int i = 0; i < 4; ++i)
        out[place[i]] = abcd[i];
    return out;
}

float BytesToFloat(const FloatBytes& bytes, int order) {
    const int* place = placesFor(order);
    std::uint32_t w = 0;
    // Collects A first, so each shift moves it towards the top.
    for (int i = 0; i < 4; ++i)
        w = (w << 8) | bytes[place[i]];
    float value = 0.0f;
    std::memcpy(&value, &w, sizeof value);
    return value;
}
