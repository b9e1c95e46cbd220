#pragma once

#include <array>
#include <cstdint>
#include <string>

// How the four bytes of a single-precision value stand in a frame (the data bytes of a 10H request
// and of a 03H reply). A is the most significant byte of the bit pattern, D the least.
enum FloatByteOrder : int {
    kOrderDCBA = 0,
    kOrderABCD = 1,
    kOrderCDAB = 2,
    kOrderBADC = 3,
};

using FloatBytes = std::array<std::uint8_t, 4>;

// Only an edited settings file can carry an index outside 0..3.
bool isValidFloatOrder(int order);

// Exact bit moves, no rounding, no range test. An invalid order encodes nothing (all four bytes
// zero) and decodes nothing (a quiet NaN, which no read accepts); callers that act on the result
// check isValidFloatOrder first.
FloatBytes floatToBytes(float value, int order);
float bytesToFloat(const FloatBytes& bytes, int order);

// The two-line description of an order shown on the Modbus panel, e.g. for 12.2 and order 1:
// "float 12.20(HEX:0x41433333 =>A=41,B=43,C=33,D=33)\r\n =>(1) 41 43 33 33".
// Empty for an invalid order. The number is written with a decimal point whatever the locale.
std::u16string formatOrderText(float value, int order);
