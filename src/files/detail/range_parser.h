#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace frontserver::files::detail {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

enum class RangeOutcome {
    kWholeFile,  // no usable Range: send everything with 200
    kRanges,     // one or more ranges, in request order, neither sorted nor merged
    kInvalid,    // 416 "invalid range"
    kNoOverlap,  // 416 "invalid range: failed to overlap", Content-Range "bytes */size"
};

struct RangeResult {
    RangeOutcome outcome = RangeOutcome::kWholeFile;
    std::vector<ByteRange> ranges;
};

// The most ranges one answer sends. Each costs the answer a part head held in memory until it
// is sent, so a head full of tiny ranges would make the server hold many times what the client
// sent; past this many the whole file goes out instead, as RFC 7233 section 6.1 allows for
// requests of many small ranges.
constexpr std::size_t kMaxRanges = 200;

// Reads a Range value (RFC 7233) against a file of size bytes.
[[nodiscard]] RangeResult parseRange(std::string_view value, std::uint64_t size);

}  // namespace frontserver::files::detail
