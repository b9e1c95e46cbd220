/*
 * Parses address ranges and tests addresses against them, bit by bit from the highest bit of the
 * first byte. Both sides use the same 16-byte form, so one comparison serves IPv4 and IPv6.
 */
#include "core/net/address_range.h"

#include <asio/ip/address.hpp>

#include <charconv>

std::optional<AddressRange::Bytes> AddressRange::parseAddress(std::string_view text) {
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(std::string(text), error);
    if (error)
        return std::nullopt;
    if (address.is_v4()) {
        const asio::ip::address_v6 mapped =
            asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
        return mapped.to_bytes();
    }
    return address.to_v6().to_bytes();
}

std::string AddressRange::refusal(std::string_view text) {
    return std::string(text) + ": an address or a range, e.g. 192.168.1.0/24";
}

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string_view host = text.substr(0, slash);
    const std::optional<Bytes> address = parseAddress(host);
    if (!address)
        return std::nullopt;
    // The notation decides, not the address: one written with a colon counts its prefix out of
    // 128, even if it is an IPv4-mapped one.
    const bool v4 = host.find(':') == std::string_view::npos;
    int prefix = v4 ? 32 : 128;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        int value = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole rest of the text must be the number, so \"/\", \"/24x\" and \"/33\" on an IPv4
        // address are all refused.
        if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
            value < 0 || value > prefix)
            return std::nullopt;
        prefix = value;
    }
    AddressRange range;
    // An IPv4 address sits in the last 32 bits, so /24 becomes 120. Even /0 becomes 96 and still
    // matches IPv4 clients only.
    range.m_prefix = v4 ? prefix + 96 : prefix;
    range.m_text = std::string(text);
    for (int bit = 0; bit < range.m_prefix; ++bit) {
        const std::size_t byte = static_cast<std::size_t>(bit / 8);
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        range.m_network[byte] |= static_cast<std::uint8_t>((*address)[byte] & mask);
    }
    return range;
}

bool AddressRange::contains(const Bytes& address) const {
    for (int bit = 0; bit < m_prefix; ++bit) {
        const std::size_t byte = static_cast<std::size_t>(bit / 8);
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((address[byte] & mask) != (m_network[byte] & mask))
            return false;
    }
    return true;
}
