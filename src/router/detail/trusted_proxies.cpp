/*
 * Parses address ranges in CIDR form and tests peer addresses against them. Both sides are reduced
 * to a 16-byte array plus a v6 flag, with IPv4 and IPv4-mapped IPv6 addresses both held in the
 * first four bytes. A match then compares the leading prefix bits of a range and an address of the
 * same family.
 */
#include "router/detail/trusted_proxies.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace frontserver::router::detail {

namespace {

struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

// These are the first twelve bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<Address> parseAddress(std::string_view text) {
    const std::string terminated(text);
    Address address;
    // AF_INET writes only four bytes; the remaining twelve stay zero.
    if (inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, terminated.c_str(), v6.data()) != 1) return std::nullopt;
    if (std::memcmp(v6.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size()) == 0) {
        std::memcpy(address.bytes.data(), v6.data() + 12, 4);
        return address;
    }
    address.v6 = true;
    address.bytes = v6;
    return address;
}

std::optional<int> parsePrefixBits(std::string_view text, int maxBits) {
    int bits = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
    // from_chars accepts digits and a leading minus only, so "/", "/+8" and "/8x" all fail, as do
    // negative counts and counts above the family's width, such as /33 for IPv4.
    if (error != std::errc() || end != text.data() + text.size() || bits < 0 || bits > maxBits)
        return std::nullopt;
    return bits;
}

bool prefixMatches(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                   int bits) {
    const auto whole = static_cast<std::size_t>(bits / 8);
    if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    // This compares the top rest bits of the next byte: for /12, whole is 1 and rest is 4, so the
    // mask 0xf0 covers the high nibble of byte 1. At /32 or /128, rest is 0, so byte 4 or byte 16
    // is never read.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::optional<TrustedProxies> TrustedProxies::parse(const std::vector<std::string>& entries,
                                                    std::string* badEntry) {
    TrustedProxies proxies;
    for (const auto& entry : entries) {
        const auto slash = entry.find('/');
        auto address = parseAddress(std::string_view(entry).substr(0, slash));
        std::optional<int> bits;
        if (address) {
            const int maxBits = address->v6 ? 128 : 32;
            bits = slash == std::string::npos
                       ? std::optional<int>(maxBits)
                       : parsePrefixBits(std::string_view(entry).substr(slash + 1), maxBits);
        }
        if (!bits) {
            if (badEntry != nullptr) *badEntry = entry;
            return std::nullopt;
        }
        proxies.ranges_.push_back(Range{address->v6, address->bytes, *bits});
    }
    return proxies;
}

bool TrustedProxies::contains(std::string_view ip) const {
    if (ranges_.empty()) return false;
    auto address = parseAddress(ip);
    if (!address) return false;
    for (const auto& range : ranges_) {
        // Families must agree: an IPv4 range never matches a native IPv6 address.
        if (range.v6 == address->v6 && prefixMatches(range.bytes, address->bytes, range.prefixBits))
            return true;
    }
    return false;
}

}  // namespace frontserver::router::detail
