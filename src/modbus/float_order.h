#pragma once

#include <array>
#include <cstdint>
#include <string>

// How the four bytes of a single-precision value stand in a frame. A is the most
// significant byte of the bit pattern, D the least.
enum FloatByteOrder : int {
    kOrderDCBA = 0,
    kOrderABCD = 1,
    kOrderCDAB = 2,
    kOrderBADC = 3,
};

using FloatBytes = std::array<std::uint8_t, 4>;

// Exact bit moves; an order outside 0..3 is treated as ABCD.
FloatBytes FloatToBytes(float value, int order);
float BytesToFloat(const FloatBytes& bytes, int order);
