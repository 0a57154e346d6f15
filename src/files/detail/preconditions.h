#pragma once

#include <ctime>
#include <string_view>

namespace frontserver::files::detail {

// The first value of each conditional request header; empty counts as absent.
struct ConditionalHeaders {
    std::string_view ifMatch{};
    std::string_view ifUnmodifiedSince{};
    std::string_view ifNoneMatch{};
    std::string_view ifModifiedSince{};
    std::string_view ifRange{};
    std::string_view range{};
};

// A file's modification time cut to whole seconds, as HTTP dates carry it, and whether it is
// known: file systems report exactly the epoch, to the nanosecond, for a time they do not know.
// A time given in whole seconds alone is unknown only at the epoch itself.
struct ModificationTime {
    constexpr ModificationTime(std::time_t wholeSeconds) noexcept
        : seconds(wholeSeconds), known(wholeSeconds != 0) {}
    constexpr ModificationTime(std::time_t wholeSeconds, long nanoseconds) noexcept
        : seconds(wholeSeconds), known(wholeSeconds != 0 || nanoseconds != 0) {}

    std::time_t seconds;
    bool known;
};

enum class Precondition { kPass, kNotModified, kFailed };

struct PreconditionResult {
    Precondition outcome = Precondition::kPass;
    // The Range value to honour; empty means the whole file.
    std::string_view range;
};

// Evaluates the preconditions of RFC 7232 section 6 in its order (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since), then If-Range for the Range value.
// The two date conditions are not judged for an unknown time; If-Range compares the seconds
// whether known or not. No entity tag is ever served, so no listed tag matches; only the
// wildcard does.
[[nodiscard]] PreconditionResult checkPreconditions(const ConditionalHeaders& headers,
                                                    std::string_view method,
                                                    ModificationTime modified);

// If-Modified-Since alone, as a directory listing honours it for GET and HEAD.
[[nodiscard]] bool notModifiedSince(std::string_view ifModifiedSince, std::string_view method,
                                    ModificationTime modified);

}  // namespace frontserver::files::detail
