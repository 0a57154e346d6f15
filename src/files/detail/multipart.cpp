/*
 * Lays out a multipart/byteranges body. makeBoundary draws a random delimiter, and planMultipart
 * builds each part's header block and the closing delimiter, adding up the Content-Length from
 * those texts and the range lengths alone. The body is head, range bytes, head, range bytes and so
 * on, then the closing.
 */
#include "files/detail/multipart.h"

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <utility>

#include "router/fault.h"

namespace frontserver::files::detail {
namespace {

// 30 random bytes become 60 hex characters, within the 70-character boundary limit of RFC 2046.
constexpr std::size_t kBoundaryRandomBytes = 30;

void appendDecimal(std::string& out, std::uint64_t n) {
    std::array<char, 20> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    (void)ec;  // 20 digits hold every 64-bit value
    out.append(digits.data(), end);
}

std::string partHead(const ByteRange& range, std::uint64_t size, std::string_view contentType,
                     std::string_view boundary, bool firstPart) {
    std::string head;
    head.reserve(boundary.size() + contentType.size() + 96);
    // The CRLF before a delimiter belongs to the delimiter, so every part after the first starts
    // with it, while the first part opens the body directly.
    head += firstPart ? "--" : "\r\n--";
    head += boundary;
    head += "\r\nContent-Range: bytes ";
    appendDecimal(head, range.start);
    head += '-';
    // Content-Range ends are inclusive: start 100 with length 50 gives "bytes 100-149/size", so a
    // range's length must be at least 1.
    appendDecimal(head, range.start + range.length - 1);
    head += '/';
    appendDecimal(head, size);
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\n\r\n";
    return head;
}

}  // namespace

std::string makeBoundary() {
    std::array<unsigned char, kBoundaryRandomBytes> random{};
    // A guessable boundary would let file content forge part delimiters, so there is no
    // weaker fallback when the CSPRNG fails.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        throw Fault("multipart boundary: the random source failed");
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string boundary;
    boundary.reserve(random.size() * 2);
    for (const unsigned char byte : random) {
        boundary += kHex[byte >> 4];
        boundary += kHex[byte & 0x0F];
    }
    return boundary;
}

MultipartPlan planMultipart(const std::vector<ByteRange>& ranges, std::uint64_t size,
                            std::string_view contentType, std::string boundary) {
    MultipartPlan plan;
    plan.partHeads.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        plan.partHeads.push_back(partHead(ranges[i], size, contentType, boundary, i == 0));
        // Each part adds its head plus its range's bytes, which follow that head in the body.
        plan.contentLength += plan.partHeads.back().size() + ranges[i].length;
    }
    // With a 60-character boundary the closing is 68 bytes; with no ranges the plan's length is
    // the closing alone.
    plan.closing = "\r\n--" + boundary + "--\r\n";
    plan.contentLength += plan.closing.size();
    plan.boundary = std::move(boundary);
    return plan;
}

}  // namespace frontserver::files::detail
