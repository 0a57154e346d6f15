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

enum class Precondition { kPass, kNotModified, kFailed };

struct PreconditionResult {
    Precondition outcome = Precondition::kPass;
    // The Range value to honour; empty means the whole file.
    std::string_view range;
};

// Evaluates the preconditions of RFC 7232 section 6 in its order (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since), then If-Range for the Range value.
// modified is the file's modification time in whole seconds; 0 (the epoch) means none.
// No entity tag is ever served, so no listed tag matches; only the wildcard does.
[[nodiscard]] PreconditionResult checkPreconditions(const ConditionalHeaders& headers,
                                                    std::string_view method, std::time_t modified);

// If-Modified-Since alone, as a directory listing honours it for GET and HEAD.
[[nodiscard]] bool notModifiedSince(std::string_view ifModifiedSince, std::string_view method,
                                    std::time_t modified);

}  // namespace frontserver::files::detail
