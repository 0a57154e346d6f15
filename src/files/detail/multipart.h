#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/detail/range_parser.h"

namespace frontserver::files::detail {

// A multipart/byteranges body (RFC 2046, RFC 7233 appendix A) laid out before anything is
// sent: the text in front of each part's bytes, the closing delimiter, and the exact length.
struct MultipartPlan {
    std::string boundary;
    std::vector<std::string> partHeads;  // delimiter and part headers in front of range i
    std::string closing;                 // CR LF "--" boundary "--" CR LF
    std::uint64_t contentLength = 0;     // every byte of the body
};

// 60 lower-case hexadecimal digits from 30 bytes of the system's CSPRNG. Throws a fault when
// the random source fails.
[[nodiscard]] std::string makeBoundary();

[[nodiscard]] MultipartPlan planMultipart(const std::vector<ByteRange>& ranges, std::uint64_t size,
                                          std::string_view contentType, std::string boundary);

}  // namespace frontserver::files::detail
