#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// The Modbus panel's buttons: the frame a coil button sends for its list's choice, and what a
// read shows for the value the supply answers. The panel's table (tests/panels) and the panel in
// the window on a real line (tests/ui) are held to these one tables. Slave 1 throughout.

struct CoilCase {
    const char* name; // letters and digits only: it names a test at both levels
    int button;
    int choice; // the selection of the button's list; -1 none
    const char* wire;
};

inline constexpr CoilCase kCoilCases[] = {
    {"OnOffOff", 1207, 0, "01 05 00 01 00 00 9C 0A"},
    {"OnOffOn", 1207, 1, "01 05 00 01 FF 00 DD FA"},
    {"OnOffAsk", 1207, 2, "01 01 00 01 00 01 AC 0A"},
    {"OnOffNoSelection", 1207, -1, "01 01 00 01 00 01 AC 0A"},
    {"BeepOff", 1213, 0, "01 05 00 04 00 00 8C 0B"},
    {"BeepOn", 1213, 1, "01 05 00 04 FF 00 CD FB"},
    {"BeepAsk", 1213, 2, "01 01 00 04 00 01 BC 0B"},
    {"LockOff", 1215, 0, "01 05 00 05 00 00 DD CB"},
    {"LockOn", 1215, 1, "01 05 00 05 FF 00 9C 3B"},
    {"LockAsk", 1215, 2, "01 01 00 05 00 01 ED CB"},
    {"OvpOff", 1217, 0, "01 05 00 06 00 00 2D CB"},
    {"OvpOn", 1217, 1, "01 05 00 06 FF 00 6C 3B"},
    {"OvpAsk", 1217, 2, "01 01 00 06 00 01 1D CB"},
    {"OcpOff", 1219, 0, "01 05 00 07 00 00 7C 0B"},
    {"OcpOn", 1219, 1, "01 05 00 07 FF 00 3D FB"},
    {"OcpAsk", 1219, 2, "01 01 00 07 00 01 4C 0B"},
    {"SenseOff", 1225, 0, "01 05 00 0A 00 00 ED C8"},
    {"SenseOn", 1225, 1, "01 05 00 0A FF 00 AC 38"},
    {"SenseAsk", 1225, 2, "01 01 00 0A 00 01 DD C8"},
    {"ExitOff", 1231, 0, "01 05 00 0C 00 00 0D C9"},
    {"ExitOn", 1231, 1, "01 05 00 0C FF 00 4C 39"},
    {"ExitAsk", 1231, 2, "01 01 00 0C 00 01 3D C9"},
    // CV/CC is only ever asked for; its list offers " ? " alone.
    {"CvCcAsks", 1229, 0, "01 01 00 00 00 01 FD CA"},
};

struct ReadCase {
    const char* name; // letters and digits only: it names a test at both levels
    int readButton;
    std::uint16_t address;                   // the register pair the read asks for
    float value;                             // as the supply answers it
    std::optional<std::u16string_view> line; // what the display adds; none: it stays as it was
};

inline constexpr float kReadNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kReadInfinity = std::numeric_limits<float>::infinity();

inline constexpr ReadCase kReadCases[] = {
    {"Vout", 1157, 0x00, 12.0f, u"\r\nVOUT1? 12.00"},
    {"VoutJustBelowBound", 1157, 0x00, 61.99f, u"\r\nVOUT1? 61.99"},
    {"VoutJustBelowBoundRoundsUp", 1157, 0x00, 61.999f, u"\r\nVOUT1? 62.00"},
    {"VoutAtBound", 1157, 0x00, 62.0f, std::nullopt},
    // The bytes of 12.2 in order 0 read in another order: a tiny value, still a reading.
    {"VoutTiny", 1157, 0x00, std::bit_cast<float>(std::uint32_t{0x33334341}), u"\r\nVOUT1? 0.00"},
    {"VoutZero", 1157, 0x00, 0.0f, u"\r\nVOUT1? 0.00"},
    {"VoutNegative", 1157, 0x00, -0.01f, std::nullopt},
    {"VoutNaN", 1157, 0x00, kReadNaN, std::nullopt},
    {"VoutInfinity", 1157, 0x00, kReadInfinity, std::nullopt},
    {"Iout", 1158, 0x02, 10.999f, u"\r\nIOUT1? 10.999"},
    {"IoutAtBound", 1158, 0x02, 11.0f, std::nullopt},
    {"IoutNegative", 1158, 0x02, -1.0f, std::nullopt},
    // The leading zero is chosen by the value, not by its rounded text.
    {"VsetBelowTenRoundsToTen", 1159, 0x04, 9.999f, u"\r\nVSET1? 010.00"},
    {"VsetBelowTen", 1159, 0x04, 5.5f, u"\r\nVSET1? 05.50"},
    {"VsetTen", 1159, 0x04, 10.0f, u"\r\nVSET1? 10.00"},
    {"VsetNegativeZero", 1159, 0x04, -0.0f, u"\r\nVSET1? 00.00"},
    {"VsetNaN", 1159, 0x04, kReadNaN, std::nullopt},
    {"Iset", 1160, 0x06, 2.5f, u"\r\nISET1? 2.500"},
    {"IsetAtBound", 1160, 0x06, 11.0f, std::nullopt},
    {"Ovp", 1161, 0x08, 31.0f, u"\r\nOVP? 31.00"},
    {"OvpAtBound", 1161, 0x08, 62.0f, std::nullopt},
    {"OcpTwoDecimals", 1162, 0x0A, 30.0f, u"\r\nOCP? 30.00"},
    {"OcpAboveCurrentBound", 1162, 0x0A, 61.5f, u"\r\nOCP? 61.50"},
    {"OcpNegative", 1162, 0x0A, -5.0f, std::nullopt},
};
