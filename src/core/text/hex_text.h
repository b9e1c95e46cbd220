#pragma once

#include "core/text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes as the displays and the send box show them in hex, and hex text typed by the operator.

// "%02X " for every byte.
std::u16string hexOfBytes(const std::uint8_t* data, std::size_t count);
inline std::u16string hexOfBytes(const Bytes& bytes) {
    return hexOfBytes(bytes.data(), bytes.size());
}

// Hex text to bytes: white space is skipped, the rest is read in pairs (high nibble first); an odd
// last digit is a high nibble with low nibble 0. A character that is not a hex digit yields the
// nibble (c + 9) & 0x0F, as the supply's original tools did.
Bytes parseHexText(std::u16string_view text);

// True when the text holds a character that is neither a hex digit nor white space, i.e. one that
// parseHexText would turn into a nibble the operator did not type.
bool hasNonHexCharacters(std::u16string_view text);
