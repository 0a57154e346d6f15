#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frontserver::router::detail {

// A set of IPv4 and IPv6 address ranges. Immutable while serving.
class TrustedProxies {
public:
    // Each entry an address or a range in CIDR notation; an address alone is a range of one.
    // nullopt when an entry is neither.
    [[nodiscard]] static std::optional<TrustedProxies> parse(
        const std::vector<std::string>& entries, std::string* badEntry = nullptr);

    // Whether ip (the textual form of a peer address) lies in one of the ranges. An IPv4
    // address mapped into IPv6 ("::ffff:10.0.0.1") counts as the IPv4 address.
    [[nodiscard]] bool contains(std::string_view ip) const;
    [[nodiscard]] bool empty() const { return ranges_.empty(); }

private:
    struct Range {
        bool v6 = false;
        std::array<std::uint8_t, 16> bytes{};
        int prefixBits = 0;
    };

    std::vector<Range> ranges_;
};

}  // namespace frontserver::router::detail
