#include "files/detail/range_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frontserver::files::detail {
namespace {

// "start+length" for each range, so that a failure shows the ranges.
std::string describe(const std::vector<ByteRange>& ranges) {
    std::string out;
    for (const auto& r : ranges) {
        if (!out.empty()) out += ' ';
        out += std::to_string(r.start) + '+' + std::to_string(r.length);
    }
    return out;
}

constexpr std::uint64_t kSize = 10;

void expectOutcome(RangeOutcome expected, std::uint64_t size,
                   std::initializer_list<std::string_view> values) {
    for (const auto value : values) {
        SCOPED_TRACE(std::string(value));
        const auto result = parseRange(value, size);
        EXPECT_EQ(result.outcome, expected);
        EXPECT_TRUE(result.ranges.empty());
    }
}

TEST(ParseRange, ReadsRangesInRequestOrder) {
    struct Case {
        std::string_view value;
        std::string_view expected;
    };
    const std::vector<Case> cases = {
        {"bytes=0-0", "0+1"},
        {"bytes=9-9", "9+1"},
        {"bytes=-3", "7+3"},
        {"bytes=5-100", "5+5"},
        {"bytes=-100", "0+10"},
        {"bytes=-10", "0+10"},
        {"bytes=3-", "3+7"},
        {"bytes=0-9223372036854775807", "0+10"},
        {"bytes=0-1,4-5", "0+2 4+2"},
        {"bytes=4-5,0-1", "4+2 0+2"},
        {"bytes=0-1,0-1,1-2", "0+2 0+2 1+2"},
        {"bytes=0-4,5-9", "0+5 5+5"},
        {"bytes=+0-+1", "0+2"},
        {"bytes=-+3", "7+3"},
        {"bytes= 1 - 2 ,\t3-4\r\n", "1+2 3+2"},
        {"bytes=1-2,, \t ,3-4,", "1+2 3+2"},
        {"bytes=10-,0-1", "0+2"},
        {"bytes=-0,8-", "8+2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        const auto result = parseRange(c.value, kSize);
        EXPECT_EQ(result.outcome, RangeOutcome::kRanges);
        EXPECT_EQ(describe(result.ranges), c.expected);
    }
}

TEST(ParseRange, MalformedValuesAreInvalid) {
    constexpr auto kInvalid = RangeOutcome::kInvalid;
    // The unit, exactly as written.
    expectOutcome(kInvalid, kSize, {"items=0-1", " bytes=0-1", "Bytes=0-1", "bytes =0-1", "bytes"});
    // Elements without a usable shape.
    expectOutcome(
        kInvalid, kSize,
        {"bytes=abc", "bytes=-", "bytes= - ", "bytes=1-2-3", "bytes=0-1,x", "bytes=x,0-1"});
    // Backwards ranges and negative or malformed numbers.
    expectOutcome(kInvalid, kSize,
                  {"bytes=1-0", "bytes=--3", "bytes=5--3", "bytes=-abc", "bytes=-3x", "bytes=0x1-2",
                   "bytes=1 2-3", "bytes=1-2 3", "bytes=+-1", "bytes=++1-2", "bytes=1-+"});
    // Numbers beyond a signed 64-bit integer are no numbers.
    expectOutcome(kInvalid, kSize,
                  {"bytes=99999999999999999999-", "bytes=9223372036854775808-",
                   "bytes=0-99999999999999999999", "bytes=-99999999999999999999"});
    // A later malformed element spoils the whole value, even behind dropped or oversized ranges.
    expectOutcome(kInvalid, kSize, {"bytes=10-,x", "bytes=0-,0-,x"});
}

TEST(ParseRange, RangesBeyondTheFileDoNotOverlap) {
    expectOutcome(RangeOutcome::kNoOverlap, kSize,
                  {"bytes=10-", "bytes=10-20", "bytes=-0", "bytes=-+0", "bytes=10-,-0, 11-12"});
    // The last part of a dropped element is never read.
    expectOutcome(RangeOutcome::kNoOverlap, kSize,
                  {"bytes=10-5", "bytes=10-abc", "bytes=9223372036854775807-"});
}

TEST(ParseRange, FallsBackToTheWholeFile) {
    expectOutcome(RangeOutcome::kWholeFile, kSize, {"", "bytes=", "bytes= , ,", "bytes=\t,\r\n"});
    // The ranges ask for more bytes than the file holds.
    expectOutcome(
        RangeOutcome::kWholeFile, kSize,
        {"bytes=0-,0-", "bytes=-6,-5", "bytes=0-5,5-9", "bytes=0-,0-,1-2", "bytes=10-,0-,0-0"});
}

TEST(ParseRange, SendsTheWholeFileForMoreRangesThanOneAnswerHolds) {
    // On a file large enough that the lengths never add up to its size.
    constexpr std::uint64_t kLarge = 1 << 20;
    auto ranges = [](std::size_t count) {
        std::string value = "bytes=0-0";
        for (std::size_t i = 1; i < count; ++i)
            value += "," + std::to_string(i) + "-" + std::to_string(i);
        return value;
    };
    const auto most = parseRange(ranges(kMaxRanges), kLarge);
    EXPECT_EQ(most.outcome, RangeOutcome::kRanges);
    EXPECT_EQ(most.ranges.size(), kMaxRanges);
    expectOutcome(RangeOutcome::kWholeFile, kLarge, {ranges(kMaxRanges + 1), ranges(100000)});
    // Ranges that do not overlap are not counted, and a malformed one still spoils the value.
    EXPECT_EQ(parseRange(ranges(kMaxRanges) + ",2000000-", kLarge).ranges.size(), kMaxRanges);
    expectOutcome(RangeOutcome::kInvalid, kLarge, {ranges(kMaxRanges + 1) + ",x"});
}

// Every range on an empty file selects no byte. A non-empty suffix is treated like the others
// rather than as a request for the (empty) whole file, so the answer is always "bytes */0".
TEST(ParseRange, NothingOverlapsAnEmptyFile) {
    expectOutcome(RangeOutcome::kNoOverlap, 0,
                  {"bytes=0-", "bytes=0-0", "bytes=1-0", "bytes=-1", "bytes=-0", "bytes=0-0,-5"});
    expectOutcome(RangeOutcome::kWholeFile, 0, {"", "bytes="});
    expectOutcome(RangeOutcome::kInvalid, 0, {"bytes=abc", "bytes=-"});
}

TEST(ParseRange, HandlesFilesBeyondFourGigabytes) {
    constexpr std::uint64_t kBig = 5'000'000'000;
    const auto result = parseRange("bytes=4294967296-4294967305,-4", kBig);
    ASSERT_EQ(result.outcome, RangeOutcome::kRanges);
    EXPECT_EQ(describe(result.ranges), "4294967296+10 4999999996+4");
}

}  // namespace
}  // namespace frontserver::files::detail
