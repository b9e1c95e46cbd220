#pragma once

#include <cstdint>

// The supply's Modbus address space. Every value is a single-precision float in a pair of
// holding registers, addressed by the first of the two; the byte order of the four bytes is the
// operator's choice (float_order.h).

inline constexpr std::uint16_t kRegisterVoltageOut = 0x0000; // measured, read only
inline constexpr std::uint16_t kRegisterCurrentOut = 0x0002; // measured, read only
inline constexpr std::uint16_t kRegisterVoltageSet = 0x0004;
inline constexpr std::uint16_t kRegisterCurrentSet = 0x0006;
inline constexpr std::uint16_t kRegisterOvp = 0x0008;
inline constexpr std::uint16_t kRegisterOcp = 0x000A;

// Coils; 0002H and 0003H are not used.
inline constexpr std::uint16_t kCoilMode = 0x0000; // read only: 1 while the output is in CC
inline constexpr std::uint16_t kCoilOutput = 0x0001;
inline constexpr std::uint16_t kCoilBeep = 0x0004;
inline constexpr std::uint16_t kCoilLock = 0x0005;
inline constexpr std::uint16_t kCoilOvpOn = 0x0006;
inline constexpr std::uint16_t kCoilOcpOn = 0x0007;
inline constexpr std::uint16_t kCoilAuto = 0x0008;
inline constexpr std::uint16_t kCoilList = 0x0009;
inline constexpr std::uint16_t kCoilSense = 0x000A;
inline constexpr std::uint16_t kCoilTrigger = 0x000B;
inline constexpr std::uint16_t kCoilExit = 0x000C;

// A read value is believed only below these bounds (and from 0 up): a volt reading of 62 or more
// or an ampere reading of 11 or more is no reading of this supply, most often a wrong byte order.
inline constexpr float kVoltageReadBound = 62.0f;
inline constexpr float kCurrentReadBound = 11.0f;
