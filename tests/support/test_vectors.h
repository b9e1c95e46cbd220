#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Known values the tests of every layer share: floats in the four byte orders, CRC examples, and
// hex text to bytes and back.

// One float and its four data bytes as they stand in a frame for each byte order (0 DCBA,
// 1 ABCD, 2 CDAB, 3 BADC).
struct FloatVector {
    float value;
    std::uint32_t pattern;
    std::uint8_t inOrder[4][4];
};

inline constexpr FloatVector kFloat12_2 = {12.2f,
                                           0x41433333,
                                           {{0x33, 0x33, 0x43, 0x41},
                                            {0x41, 0x43, 0x33, 0x33},
                                            {0x33, 0x33, 0x41, 0x43},
                                            {0x43, 0x41, 0x33, 0x33}}};
inline constexpr FloatVector kFloat123456 = {123456.0f,
                                             0x47F12000,
                                             {{0x00, 0x20, 0xF1, 0x47},
                                              {0x47, 0xF1, 0x20, 0x00},
                                              {0x20, 0x00, 0x47, 0xF1},
                                              {0xF1, 0x47, 0x00, 0x20}}};

// CRC-16/MODBUS examples: the frame without its CRC, and the CRC (sent low byte first).
struct CrcVector {
    const char* frame;
    std::uint16_t crc;
};
inline constexpr CrcVector kCrcVectors[] = {
    {"01 03 00 00 00 02", 0x0BC4}, // read VOUT: 01 03 00 00 00 02 C4 0B
    {"01 05 00 01 FF 00", 0xFADD}, // output on: ... DD FA
    {"02 07", 0x1241},             // the classic example
    {"", 0xFFFF},                  // nothing: the initial value
};

// "01 03 0A" -> {0x01, 0x03, 0x0A}; blanks between pairs are optional.
inline std::vector<std::uint8_t> bytesFromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (const char c : hex) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// {0x01, 0x03} -> "01 03"
inline std::string hexString(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}
inline std::string hexString(const std::vector<std::uint8_t>& bytes) {
    return hexString(bytes.data(), bytes.size());
}
inline std::string hexString(std::string_view bytes) {
    return hexString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
