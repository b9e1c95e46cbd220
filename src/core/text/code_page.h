#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text shown to the operator is UTF-16; bytes exchanged with the supply use the ANSI code page,
// here Windows-1252 with its five unassigned bytes mapped to the C1 controls of the same value,
// so that every byte becomes one character and converts back unchanged.

using Bytes = std::vector<std::uint8_t>;

// One character per byte, zero bytes included.
std::u16string ansiToText(const std::uint8_t* data, std::size_t count);
inline std::u16string ansiToText(const Bytes& bytes) {
    return ansiToText(bytes.data(), bytes.size());
}

// One byte per character; a character the code page lacks becomes '?'.
Bytes textToAnsi(std::u16string_view text);

// The bytes up to the first zero byte, converted from the ANSI code page.
std::u16string textOfBytes(const std::uint8_t* data, std::size_t count);
inline std::u16string textOfBytes(const Bytes& bytes) {
    return textOfBytes(bytes.data(), bytes.size());
}

// ASCII/UTF-8 literal to UTF-16, for fixed captions and command words built in code.
std::u16string utf16(std::string_view ascii);
// The other way, for command words, hex text and numbers known to be ASCII: a character outside
// ASCII becomes '?'.
std::string ascii(std::u16string_view text);
