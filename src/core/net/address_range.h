#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An address range in CIDR notation ("192.168.1.0/24", "::1/128", or one address alone), for
// --allow-from. IPv4 addresses are kept as IPv4-mapped IPv6 ones, so a client that reaches an
// IPv6 listener from IPv4 is judged by its IPv4 address.
class AddressRange {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    static std::optional<AddressRange> parse(std::string_view text);
    // Parses a plain address (no prefix) into the 16-byte form.
    static std::optional<Bytes> parseAddress(std::string_view text);

    // Why `text` is no range, after the name of the field or option it was given in.
    static std::string refusal(std::string_view text);

    bool contains(const Bytes& address) const;
    const std::string& text() const { return m_text; }

private:
    Bytes m_network{};
    int m_prefix = 0; // of the 128 bits
    std::string m_text;
};
