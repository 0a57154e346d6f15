// Range values and conditional headers: every range handed back lies inside the file, and an
// entity-tag list can match only through its wildcard.
#include <cstdint>
#include <cstdlib>
#include <string>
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
        if (result.ranges.empty() || result.ranges.size() > kMaxRanges) std::abort();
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
    std::string_view* fields[] = {&headers.ifMatch,     &headers.ifUnmodifiedSince,
                                  &headers.ifNoneMatch, &headers.ifModifiedSince,
                                  &headers.ifRange,     &headers.range};
    *fields[which] = value;
    // The same list behind empty elements, which count for nothing (RFC 7230 section 7).
    const std::string padded = " ,\t, " + std::string(value);
    ConditionalHeaders paddedHeaders = headers;
    std::string_view* paddedFields[] = {
        &paddedHeaders.ifMatch, nullptr, &paddedHeaders.ifNoneMatch, nullptr, nullptr, nullptr};
    const bool isList = paddedFields[which] != nullptr && !value.empty();
    if (isList) *paddedFields[which] = padded;
    const bool wildcard = value.find('*') != std::string_view::npos;
    for (std::string_view method : {"GET", "POST"}) {
        auto pre = checkPreconditions(headers, method, 1700000000);
        // The Range value handed on is the request's own or nothing.
        if (!pre.range.empty() && pre.range != headers.range) std::abort();
        (void)notModifiedSince(value, method, 1700000000);
        // No answer carries an entity tag, so only the wildcard can match a list.
        if (which == 0 && !value.empty() && !wildcard && pre.outcome != Precondition::kFailed)
            std::abort();
        if (which == 2 && !wildcard && pre.outcome != Precondition::kPass) std::abort();
        if (isList && checkPreconditions(paddedHeaders, method, 1700000000).outcome != pre.outcome)
            std::abort();
    }
    return 0;
}
