#include "files/detail/range_parser.h"

#include <limits>
#include <optional>

namespace frontserver::files::detail {
namespace {

constexpr std::string_view kUnitPrefix = "bytes=";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number that fits a signed 64-bit integer, with an optional "+". A "-" sign is
// refused here: no position in a range may be negative, so it would be rejected anyway.
std::optional<std::uint64_t> parseNumber(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

enum class ElementKind { kRange, kNoOverlap, kInvalid };

struct ParsedElement {
    ElementKind kind;
    ByteRange range;
};

constexpr ParsedElement kInvalidElement{ElementKind::kInvalid, {}};
constexpr ParsedElement kNoOverlapElement{ElementKind::kNoOverlap, {}};

// "-N": the last N bytes. A suffix that selects no byte does not overlap the file; that
// includes every suffix on an empty file, so an empty file answers "bytes */0" to any range.
ParsedElement parseSuffix(std::string_view last, std::uint64_t size) {
    const auto n = parseNumber(last);
    if (!n) return kInvalidElement;
    const auto length = *n < size ? *n : size;
    if (length == 0) return kNoOverlapElement;
    return {ElementKind::kRange, {size - length, length}};
}

// "F-" or "F-L". A first byte beyond the file drops the element before its last part is read.
ParsedElement parseFromFirst(std::string_view firstText, std::string_view lastText,
                             std::uint64_t size) {
    const auto first = parseNumber(firstText);
    if (!first) return kInvalidElement;
    if (*first >= size) return kNoOverlapElement;
    if (lastText.empty()) return {ElementKind::kRange, {*first, size - *first}};
    const auto last = parseNumber(lastText);
    if (!last || *last < *first) return kInvalidElement;
    const auto end = *last < size ? *last : size - 1;
    return {ElementKind::kRange, {*first, end - *first + 1}};
}

ParsedElement parseElement(std::string_view element, std::uint64_t size) {
    const auto dash = element.find('-');
    if (dash == std::string_view::npos) return kInvalidElement;
    const auto first = trim(element.substr(0, dash));
    const auto last = trim(element.substr(dash + 1));
    return first.empty() ? parseSuffix(last, size) : parseFromFirst(first, last, size);
}

}  // namespace

RangeResult parseRange(std::string_view value, std::uint64_t size) {
    if (value.empty()) return {};
    if (!value.starts_with(kUnitPrefix)) return {RangeOutcome::kInvalid, {}};
    value.remove_prefix(kUnitPrefix.size());

    RangeResult result{RangeOutcome::kRanges, {}};
    bool dropped = false;
    // Once the ranges ask for more bytes than the file holds, or more than kMaxRanges of them,
    // the whole file goes out instead (a guard against a few bytes of header costing many
    // parts), so collecting stops; the remaining elements are still read because a malformed
    // one makes the value invalid.
    bool oversized = false;
    std::uint64_t total = 0;
    while (true) {
        const auto comma = value.find(',');
        const auto element = trim(value.substr(0, comma));
        if (!element.empty()) {
            const auto parsed = parseElement(element, size);
            if (parsed.kind == ElementKind::kInvalid) return {RangeOutcome::kInvalid, {}};
            if (parsed.kind == ElementKind::kNoOverlap) {
                dropped = true;
            } else if (!oversized) {
                if (parsed.range.length > size - total || result.ranges.size() == kMaxRanges) {
                    oversized = true;
                } else {
                    total += parsed.range.length;
                    result.ranges.push_back(parsed.range);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }

    if (oversized) return {};
    if (result.ranges.empty())
        return {dropped ? RangeOutcome::kNoOverlap : RangeOutcome::kWholeFile, {}};
    return result;
}

}  // namespace frontserver::files::detail
