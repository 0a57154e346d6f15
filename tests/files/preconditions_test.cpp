/*
 * Tests checkPreconditions, which weighs the conditional request headers against a file's
 * modification time and returns an outcome (pass, 304 or 412) together with the Range value to go
 * on with. It also tests notModifiedSince, the If-Modified-Since judgment on its own. The tables
 * fix the order in which headers are weighed: If-Match, If-Unmodified-Since, If-None-Match, then
 * If-Modified-Since. They also fix how tag lists and the three HTTP date forms are parsed, and
 * that a time of exactly the epoch counts as no time. No file tag is ever given, so only the '*'
 * wildcard can match a tag list.
 */
#include "files/detail/preconditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frontserver::files::detail {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT.
constexpr std::time_t kModified = 784111777;
// kSame is kModified written as an HTTP date; the next two lie one second either side of it, and
// the RFC 850 and asctime forms name the same instant.
constexpr std::string_view kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view kSecondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view kSecondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
constexpr std::string_view kSameRfc850 = "Sunday, 06-Nov-94 08:49:37 GMT";
constexpr std::string_view kSameAsctime = "Sun Nov  6 08:49:37 1994";
constexpr std::string_view kBeforeAsctime = "Sun Nov  6 08:49:36 1994";
// The date for time 0, which the checks treat as a file without a time.
constexpr std::string_view kEpoch = "Thu, 01 Jan 1970 00:00:00 GMT";

constexpr auto kPass = Precondition::kPass;
constexpr auto k304 = Precondition::kNotModified;
constexpr auto k412 = Precondition::kFailed;

// The defaults are GET, kModified and pass, so short initializers can leave them out.
struct Case {
    std::string name;
    ConditionalHeaders headers;
    std::string_view method = "GET";
    std::time_t modified = kModified;
    Precondition expected = kPass;
};

void expectOutcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkPreconditions(c.headers, c.method, c.modified).outcome, c.expected);
    }
}

// Each helper sets one header and leaves the others empty, and an empty header counts as absent.
ConditionalHeaders ifMatch(std::string_view v) {
    return {.ifMatch = v};
}
ConditionalHeaders ifUnmodifiedSince(std::string_view v) {
    return {.ifUnmodifiedSince = v};
}
ConditionalHeaders ifNoneMatch(std::string_view v) {
    return {.ifNoneMatch = v};
}
ConditionalHeaders ifModifiedSince(std::string_view v) {
    return {.ifModifiedSince = v};
}

TEST(CheckPreconditions, WithoutConditionalHeadersPasses) {
    // Even a file without a time passes when no condition is given.
    expectOutcomes({
        {"GET", {}},
        {"POST", {}, "POST"},
        {"no time", {}, "GET", 0},
    });
}

TEST(CheckPreconditions, IfMatchPassesOnlyOnTheWildcard) {
    // Elements are split on commas outside quotes and blank ones are skipped; any element starting
    // with '*' counts as the wildcard, so "*junk" passes. A header that is only blanks holds
    // nothing to match and gives 412.
    expectOutcomes({
        {"wildcard", ifMatch("*"), "GET", kModified, kPass},
        {"wildcard for POST", ifMatch("*"), "POST", kModified, kPass},
        {"one tag", ifMatch("\"abc\""), "GET", kModified, k412},
        {"weak tag", ifMatch("W/\"abc\""), "GET", kModified, k412},
        {"tags then wildcard", ifMatch("\"a\", W/\"b\" ,\t*"), "GET", kModified, kPass},
        {"empty elements skipped", ifMatch(" , ,\r\n*"), "GET", kModified, kPass},
        {"element starting with a star", ifMatch("*junk"), "GET", kModified, kPass},
        {"comma inside a tag", ifMatch("\"a,b\", *"), "GET", kModified, kPass},
        {"empty tag", ifMatch("\"\", *"), "GET", kModified, kPass},
        {"high bytes inside a tag", ifMatch("\"\x80\xff\", *"), "GET", kModified, kPass},
        {"blank", ifMatch(" "), "GET", kModified, k412},
        {"no time on the file", ifMatch("\"a\""), "GET", 0, k412},
    });
}

TEST(CheckPreconditions, FirstMalformedElementEndsTheTagList) {
    // Parsing stops at the first malformed element, so a wildcard behind it is never seen. For
    // If-Match that means 412, and for If-None-Match a pass; a well-formed tag before the wildcard
    // lets it be reached, giving 304. The weak prefix must be upper-case "W/", and a space or DEL
    // inside quotes is malformed while bytes above 0x7F are not.
    expectOutcomes({
        {"bare word", ifMatch("bad, *"), "GET", kModified, k412},
        {"two tags in one element", ifMatch("\"a\" \"b\", *"), "GET", kModified, k412},
        {"text behind a tag", ifMatch("\"a\"x, *"), "GET", kModified, k412},
        {"unterminated tag", ifMatch("\"a, *"), "GET", kModified, k412},
        {"space inside a tag", ifMatch("\"a b\", *"), "GET", kModified, k412},
        {"DEL inside a tag", ifMatch("\"a\x7f\", *"), "GET", kModified, k412},
        {"lower-case weak prefix", ifMatch("w/\"a\", *"), "GET", kModified, k412},
        {"If-None-Match bare word", ifNoneMatch("bad, *"), "GET", kModified, kPass},
        {"If-None-Match good tag then wildcard", ifNoneMatch("\"a\", *"), "GET", kModified, k304},
    });
}

TEST(CheckPreconditions, IfUnmodifiedSinceFailsForALaterFile) {
    // 412 only when the file is later than the date, so the same second passes, for any method. An
    // unparsable date, even a valid one followed by stray bytes, counts as absent, and a file
    // without a time skips the check.
    expectOutcomes({
        {"second before", ifUnmodifiedSince(kSecondBefore), "GET", kModified, k412},
        {"same second", ifUnmodifiedSince(kSame), "GET", kModified, kPass},
        {"second after", ifUnmodifiedSince(kSecondAfter), "GET", kModified, kPass},
        {"RFC 850 form", ifUnmodifiedSince(kSameRfc850), "GET", kModified, kPass},
        {"asctime form before", ifUnmodifiedSince(kBeforeAsctime), "GET", kModified, k412},
        {"every method", ifUnmodifiedSince(kSecondBefore), "POST", kModified, k412},
        {"unparsable date is absent", ifUnmodifiedSince("yesterday"), "GET", kModified, kPass},
        {"date with trailing junk", ifUnmodifiedSince("Sun, 06 Nov 1994 08:49:36 GMTx"), "GET",
         kModified, kPass},
        {"file without a time", ifUnmodifiedSince(kSecondBefore), "GET", 0, kPass},
        {"file without a time, epoch date", ifUnmodifiedSince(kEpoch), "GET", 0, kPass},
    });
}

TEST(CheckPreconditions, IfNoneMatchWildcardIs304ForSafeMethodsElse412) {
    // The wildcard gives 304 for GET and HEAD and 412 for anything else; the method is compared
    // case-sensitively, so "get" gets 412. The wildcard applies even to a file without a time,
    // while a tag never matches and passes.
    expectOutcomes({
        {"GET", ifNoneMatch("*"), "GET", kModified, k304},
        {"HEAD", ifNoneMatch("*"), "HEAD", kModified, k304},
        {"POST", ifNoneMatch("*"), "POST", kModified, k412},
        {"lower-case get is not GET", ifNoneMatch("*"), "get", kModified, k412},
        {"file without a time", ifNoneMatch("*"), "GET", 0, k304},
        {"a tag never matches", ifNoneMatch("\"abc\""), "GET", kModified, kPass},
        {"a tag never matches for POST", ifNoneMatch("\"abc\""), "POST", kModified, kPass},
    });
}

TEST(CheckPreconditions, IfModifiedSinceIs304ForAFileNotNewer) {
    // 304 when the file is not newer than the date, judged only for GET and HEAD. A date without
    // its time of day counts as absent, as does the check for a file without a time.
    expectOutcomes({
        {"same second", ifModifiedSince(kSame), "GET", kModified, k304},
        {"HEAD", ifModifiedSince(kSame), "HEAD", kModified, k304},
        {"second after", ifModifiedSince(kSecondAfter), "GET", kModified, k304},
        {"second before", ifModifiedSince(kSecondBefore), "GET", kModified, kPass},
        {"RFC 850 form", ifModifiedSince(kSameRfc850), "GET", kModified, k304},
        {"asctime form", ifModifiedSince(kSameAsctime), "GET", kModified, k304},
        {"POST ignores it", ifModifiedSince(kSame), "POST", kModified, kPass},
        {"unparsable date is absent", ifModifiedSince("Sun, 06 Nov 1994"), "GET", kModified, kPass},
        {"file without a time", ifModifiedSince(kSame), "GET", 0, kPass},
        {"file without a time, epoch date", ifModifiedSince(kEpoch), "GET", 0, kPass},
    });
}

TEST(CheckPreconditions, HeadersAreWeighedInOrder) {
    // If-Match "*" passes, and the older If-Unmodified-Since, which alone would give 412, is then
    // not consulted. Once If-None-Match is present, If-Modified-Since is ignored, even when the
    // two would disagree.
    expectOutcomes({
        {"If-Match wildcard skips If-Unmodified-Since",
         {.ifMatch = "*", .ifUnmodifiedSince = kSecondBefore},
         "GET",
         kModified,
         kPass},
        {"If-Match failure comes first",
         {.ifMatch = "\"a\"", .ifNoneMatch = "*"},
         "GET",
         kModified,
         k412},
        {"If-Unmodified-Since failure before If-None-Match",
         {.ifUnmodifiedSince = kSecondBefore, .ifNoneMatch = "*"},
         "GET",
         kModified,
         k412},
        {"If-Unmodified-Since passing, If-Modified-Since 304",
         {.ifUnmodifiedSince = kSame, .ifModifiedSince = kSame},
         "GET",
         kModified,
         k304},
        {"If-None-Match tag overrides If-Modified-Since",
         {.ifNoneMatch = "\"a\"", .ifModifiedSince = kSame},
         "GET",
         kModified,
         kPass},
        {"If-None-Match wildcard wins over an older If-Modified-Since",
         {.ifNoneMatch = "*", .ifModifiedSince = kSecondBefore},
         "GET",
         kModified,
         k304},
        {"POST: If-None-Match wildcard despite If-Modified-Since",
         {.ifNoneMatch = "*", .ifModifiedSince = kSame},
         "POST",
         kModified,
         k412},
        {"If-Match wildcard then If-None-Match wildcard",
         {.ifMatch = "*", .ifNoneMatch = "*"},
         "GET",
         kModified,
         k304},
    });
}

TEST(CheckPreconditions, IfRangeKeepsTheRangeOnlyForTheExactDate) {
    constexpr std::string_view kRange = "bytes=0-0";
    struct RangeCase {
        std::string name;
        std::string_view ifRange;
        std::string_view method;
        std::time_t modified;
        std::string_view expected;
    };
    // The range survives only when If-Range parses as a date equal to the file's time in whole
    // seconds; a tag, another date or an unparsable value clears it. For methods other than GET
    // and HEAD the range is kept whatever If-Range holds.
    const std::vector<RangeCase> cases = {
        {"no If-Range", "", "GET", kModified, kRange},
        {"same date", kSame, "GET", kModified, kRange},
        {"same date, HEAD", kSame, "HEAD", kModified, kRange},
        {"same date, asctime form", kSameAsctime, "GET", kModified, kRange},
        {"entity tag", "\"abc\"", "GET", kModified, ""},
        {"weak entity tag", "W/\"abc\"", "GET", kModified, ""},
        {"earlier date", kSecondBefore, "GET", kModified, ""},
        {"later date", kSecondAfter, "GET", kModified, ""},
        {"unparsable", "soon", "GET", kModified, ""},
        // The epoch is no time for the other conditions, but still the file's date here.
        {"file at the epoch", kEpoch, "GET", 0, kRange},
        {"file at the epoch, another date", kSame, "GET", 0, ""},
        {"POST with a tag", "\"abc\"", "POST", kModified, kRange},
        {"POST with another date", kSecondBefore, "POST", kModified, kRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Range is always set here, so an empty result shows that If-Range cleared it, while the
        // outcome stays a pass.
        const ConditionalHeaders headers{.ifRange = c.ifRange, .range = kRange};
        const auto result = checkPreconditions(headers, c.method, c.modified);
        EXPECT_EQ(result.outcome, kPass);
        EXPECT_EQ(result.range, c.expected);
    }
}

TEST(CheckPreconditions, OnlyExactlyTheEpochIsNoTime) {
    constexpr std::string_view kSecondBeforeEpoch = "Wed, 31 Dec 1969 23:59:59 GMT";
    // Times are whole seconds plus nanoseconds, so halfSecondEarlier is -1 s plus 500,000,000 ns.
    const ModificationTime epoch(0, 0);
    const ModificationTime halfSecondLater(0, 500'000'000);
    const ModificationTime halfSecondEarlier(-1, 500'000'000);
    struct TimeCase {
        std::string name;
        ConditionalHeaders headers;
        ModificationTime modified;
        Precondition expected;
    };
    // Only 0 s with 0 ns is no time. Half a second later lies in second 0, so the epoch date gives
    // 304, and a date one second before the epoch gives 412. Half a second earlier lies in second
    // -1, not later than that date, so it passes.
    const std::vector<TimeCase> cases = {
        {"epoch, If-Modified-Since", ifModifiedSince(kEpoch), epoch, kPass},
        {"half a second later, If-Modified-Since", ifModifiedSince(kEpoch), halfSecondLater, k304},
        {"epoch, If-Unmodified-Since", ifUnmodifiedSince(kSecondBeforeEpoch), epoch, kPass},
        {"half a second later, If-Unmodified-Since", ifUnmodifiedSince(kSecondBeforeEpoch),
         halfSecondLater, k412},
        {"half a second earlier, If-Unmodified-Since", ifUnmodifiedSince(kSecondBeforeEpoch),
         halfSecondEarlier, kPass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkPreconditions(c.headers, "GET", c.modified).outcome, c.expected);
    }
    // notModifiedSince applies the same rule for no time as the full check.
    EXPECT_FALSE(notModifiedSince(kEpoch, "GET", epoch));
    EXPECT_TRUE(notModifiedSince(kEpoch, "GET", halfSecondLater));
    // If-Range compares the whole seconds whether the time is known or not.
    for (const auto& modified : {epoch, halfSecondLater}) {
        const ConditionalHeaders headers{.ifRange = kEpoch, .range = "bytes=0-0"};
        EXPECT_EQ(checkPreconditions(headers, "GET", modified).range, "bytes=0-0");
    }
    const ConditionalHeaders before{.ifRange = kSecondBeforeEpoch, .range = "bytes=0-0"};
    // -1 s plus half a second falls in whole second -1, equal to the If-Range date, so the range
    // stays.
    EXPECT_EQ(checkPreconditions(before, "GET", halfSecondEarlier).range, "bytes=0-0");
}

TEST(CheckPreconditions, NoRangeStaysNoRange) {
    // With no Range header there is nothing for If-Range to keep, so the result range stays empty.
    const ConditionalHeaders headers{.ifRange = kSame};
    EXPECT_EQ(checkPreconditions(headers, "GET", kModified).range, "");
}

TEST(NotModifiedSince, JudgesOnlySafeMethodsWithATime) {
    struct NmsCase {
        std::string name;
        std::string_view ifModifiedSince;
        std::string_view method;
        std::time_t modified;
        bool expected;
    };
    // Each false case removes one requirement: GET or HEAD, a present and parsable date no earlier
    // than the file's time, and a file that has a time.
    const std::vector<NmsCase> cases = {
        {"same second", kSame, "GET", kModified, true},
        {"later date, HEAD", kSecondAfter, "HEAD", kModified, true},
        {"earlier date", kSecondBefore, "GET", kModified, false},
        {"POST", kSame, "POST", kModified, false},
        {"absent", "", "GET", kModified, false},
        {"unparsable", "nonsense", "GET", kModified, false},
        {"no time", kSame, "GET", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notModifiedSince(c.ifModifiedSince, c.method, c.modified), c.expected);
    }
}

}  // namespace
}  // namespace frontserver::files::detail
