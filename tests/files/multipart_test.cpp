/*
 * Tests the layout of a multipart/byteranges body. For a list of ranges, planMultipart returns one
 * head per part, the closing delimiter and the total length; the caller sends each range's bytes
 * after its head, so the content is never held. makeBoundary draws a random boundary and raises a
 * Fault when OpenSSL's random source fails. The failure is forced by installing a RAND_METHOD
 * whose calls return 0.
 */
#include "files/detail/multipart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// RAND_set_rand_method, deprecated, is the one way to make the random source fail.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <set>
#include <string>

#include "router/fault.h"

namespace frontserver::files::detail {
namespace {

// Builds the body the way a sender would: each part's head, then that range's bytes, and finally
// the closing delimiter.
std::string assemble(const MultipartPlan& plan, const std::vector<ByteRange>& ranges,
                     std::string_view content) {
    std::string body;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        body += plan.partHeads.at(i);
        body += content.substr(ranges[i].start, ranges[i].length);
    }
    body += plan.closing;
    return body;
}

TEST(PlanMultipart, LaysOutEveryPartAndTheClosingDelimiter) {
    constexpr std::string_view kContent = "0123456789";
    // A range is a start and a length, so {9, 1} is shown as "bytes 9-9/10". Ranges need not be
    // sorted, and the repeated {0, 2} gets a part of its own.
    const std::vector<ByteRange> ranges = {{0, 2}, {4, 2}, {9, 1}, {0, 2}};
    const auto plan = planMultipart(ranges, kContent.size(), "text/plain; charset=utf-8", "B0UND");

    EXPECT_EQ(plan.boundary, "B0UND");
    const std::string body = assemble(plan, ranges, kContent);
    // Every head after the first begins with the CRLF that ends the previous part's data, and the
    // closing delimiter carries that CRLF as well.
    EXPECT_EQ(body,
              "--B0UND\r\n"
              "Content-Range: bytes 0-1/10\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "01"
              "\r\n--B0UND\r\n"
              "Content-Range: bytes 4-5/10\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "45"
              "\r\n--B0UND\r\n"
              "Content-Range: bytes 9-9/10\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "9"
              "\r\n--B0UND\r\n"
              "Content-Range: bytes 0-1/10\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "01"
              "\r\n--B0UND--\r\n");
    // The planned length must equal the assembled size so that it can be sent as Content-Length.
    EXPECT_EQ(plan.contentLength, body.size());
}

TEST(PlanMultipart, CountsRangesItDoesNotHold) {
    // A 5,000,000,000-byte file needs more than 32 bits. The second range starts at 4,000,000,000
    // and runs 1,000,000,000 bytes, so its last byte is 4999999999.
    constexpr std::uint64_t kSize = 5'000'000'000;
    const std::vector<ByteRange> ranges = {{0, 1}, {4'000'000'000, 1'000'000'000}};
    const auto plan = planMultipart(ranges, kSize, "application/wasm", std::string(60, 'f'));

    ASSERT_EQ(plan.partHeads.size(), 2U);
    EXPECT_EQ(plan.partHeads[1], "\r\n--" + std::string(60, 'f') +
                                     "\r\nContent-Range: bytes 4000000000-4999999999/5000000000"
                                     "\r\nContent-Type: application/wasm\r\n\r\n");
    // The total is head sizes plus 1 and 1,000,000,000 data bytes plus the closing, so it is
    // computed without the content existing.
    EXPECT_EQ(plan.contentLength, plan.partHeads[0].size() + 1 + plan.partHeads[1].size() +
                                      1'000'000'000 + plan.closing.size());
}

TEST(MakeBoundary, IsSixtyLowerCaseHexDigitsNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const auto boundary = makeBoundary();
        // MatchesRegex must match the whole string, so each boundary is exactly 60 lower-case hex
        // digits.
        EXPECT_THAT(boundary, ::testing::MatchesRegex("[0-9a-f]{60}"));
        seen.insert(boundary);
    }
    // All eight draws must differ.
    EXPECT_EQ(seen.size(), 8U);
}

int failingBytes(unsigned char*, int) {
    return 0;
}
int failingStatus() {
    return 0;
}

// Installs a random source that always fails, for the life of the object.
class FailingRandomSource {
public:
    // The current method is saved before the failing one is installed, so the destructor can
    // restore it even when the test body throws.
    FailingRandomSource() : previous_(RAND_get_rand_method()) {
        method_.bytes = failingBytes;
        method_.status = failingStatus;
        RAND_set_rand_method(&method_);
    }
    ~FailingRandomSource() { RAND_set_rand_method(previous_); }
    FailingRandomSource(const FailingRandomSource&) = delete;
    FailingRandomSource& operator=(const FailingRandomSource&) = delete;

private:
    RAND_METHOD method_{};
    const RAND_METHOD* previous_;
};

TEST(MakeBoundary, RaisesAFaultWhenTheRandomSourceFails) {
    {
        FailingRandomSource failing;
        EXPECT_THROW((void)makeBoundary(), Fault);
    }
    // Once the scope ends, the previous source is back and a boundary can be drawn again.
    EXPECT_EQ(makeBoundary().size(), 60U);
}

}  // namespace
}  // namespace frontserver::files::detail
