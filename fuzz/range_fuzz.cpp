// Range values and conditional headers: every range handed back lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/detail/preconditions.h"
#include "files/detail/range_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using namespace frontserver::files::detail;
    // The first byte picks the file size, the second which header the rest goes to.
    const std::uint64_t fileSize = data[0] == 255 ? UINT64_C(1) << 62 : data[0];
    const unsigned which = data[1] % 6;
    std::string_view value(reinterpret_cast<const char*>(data + 2), size - 2);

    auto result = parseRange(value, fileSize);
    if (result.outcome == RangeOutcome::kRanges) {
        if (result.ranges.empty()) std::abort();
        std::uint64_t sum = 0;
        for (const auto& r : result.ranges) {
            if (r.length == 0 || r.start >= fileSize || r.length > fileSize - r.start) std::abort();
            sum += r.length;
        }
        if (sum > fileSize) std::abort();
    } else if (!result.ranges.empty()) {
        std::abort();
    }

    ConditionalHeaders headers;
    std::string_view* fields[] = {&headers.ifMatch,         &headers.ifUnmodifiedSince,
                                  &headers.ifNoneMatch,     &headers.ifModifiedSince,
                                  &headers.ifRange,         &headers.range};
    *fields[which] = value;
    for (std::string_view method : {"GET", "POST"}) {
        auto pre = checkPreconditions(headers, method, 1700000000);
        // The Range value handed on is the request's own or nothing.
        if (!pre.range.empty() && pre.range != headers.range) std::abort();
        (void)notModifiedSince(value, method, 1700000000);
    }
    return 0;
}
