/*
 * Checks the HTTP date helpers against fixed cases and against the C library. It covers both
 * overloads of formatHttpDate and parseHttpDate on its three accepted forms, including the
 * two-digit-year window, leap seconds, weekday handling and the exact rejection rules. It also
 * checks formatLogTimestamp under pinned zones. Parsing the RFC 850 form depends on a "now"
 * argument, so those cases pass kNow or another fixed time rather than the running clock. The
 * LogTimestamp fixture saves TZ before each test and restores it after, so its zone changes stay
 * inside each test.
 */
#include "http/date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace frontserver::http {
namespace {

constexpr std::time_t kRfcExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// Tue, 15 Dec 2026 06:00:00 GMT: "now" for the two-digit years of the RFC 850 form.
constexpr std::time_t kNow = 1797314400;

// Each case goes through both overloads: the returning one, and the one that fills a caller's
// buffer with exactly kHttpDateBytes bytes. The cases cover the epoch, a negative time one second
// before it, a leap day in 2000 (a century that is a leap year), the first second past the 32-bit
// range, and March in 1900 and 2100 (centuries that are not leap years).
TEST(FormatHttpDate, WritesImfFixdate) {
    struct Case {
        std::time_t t;
        std::string_view text;
    };
    for (const auto& c : {
             Case{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
             Case{kRfcExample, "Sun, 06 Nov 1994 08:49:37 GMT"},
             Case{-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
             Case{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
             Case{2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
             Case{4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
             Case{-2203891200, "Thu, 01 Mar 1900 00:00:00 GMT"},
             Case{253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatHttpDate(c.t), c.text);
        char buf[kHttpDateBytes + 1];
        // Places a sentinel just past the date; a terminating NUL or any longer write from the
        // buffer overload would overwrite it.
        buf[kHttpDateBytes] = '!';
        formatHttpDate(c.t, buf);
        EXPECT_EQ(std::string_view(buf, kHttpDateBytes), c.text);
        EXPECT_EQ(buf[kHttpDateBytes], '!') << "wrote past the 29 bytes";
    }
}

// Times after year 9999 come out as its last second and times before year 0 as its first, so the
// year keeps four digits and the text keeps its fixed length; each argument here lies just outside
// that range.
TEST(FormatHttpDate, ClampsTimesOutsideFourDigitYears) {
    EXPECT_EQ(formatHttpDate(253402300800), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(-62167219201), "Sat, 01 Jan 0000 00:00:00 GMT");
}

// Compares with the C library across many days, times of day, leap years and centuries.
TEST(FormatHttpDate, AgreesWithGmtimeAndParsesBack) {
    // Steps by a week plus 3607 seconds, so the time of day drifts by just over an hour each step
    // while the dates run from before 1900 to past 2100; every result must match strftime on
    // gmtime_r and parse back to the same time.
    for (std::time_t t = -2300000000; t < 4200000000; t += 86400 * 7 + 3607) {
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char expected[64];
        // strftime follows the C locale a program starts in, where %a and %b give the English
        // abbreviations the HTTP form uses.
        std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        const std::string text = formatHttpDate(t);
        ASSERT_EQ(text, expected) << t;
        ASSERT_EQ(parseHttpDate(text), t) << text;
    }
}

// The RFC 850 cases take kNow, late in 2026, so the two-digit years 68, 69 and 70 become 2068 to
// 2070 while 94 and 00 become 1994 and 2000; the asctime form takes a day padded with a space or a
// zero.
TEST(ParseHttpDate, ReadsTheThreeForms) {
    struct Case {
        std::string_view text;
        std::time_t t;
    };
    for (const auto& c : {
             Case{"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
             Case{"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
             Case{"Sun Nov  6 08:49:37 1994", kRfcExample},
             Case{"Sun Nov 06 08:49:37 1994", kRfcExample},
             Case{"Thu Jan  1 00:00:00 1970", 0},
             Case{"Tue Feb 29 00:00:00 2000", 951782400},
             Case{"Wednesday, 31-Dec-69 23:59:59 GMT", 3155759999},
             Case{"Thursday, 01-Jan-70 00:00:00 GMT", 3155760000},
             Case{"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
             Case{"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},
             Case{"Tuesday, 29-Feb-00 00:00:00 GMT", 951782400},
             Case{"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
             Case{"Thu, 01 Mar 1900 00:00:00 GMT", -2203891200},
             Case{"Wed, 31 Dec 1969 23:59:59 GMT", -1},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHttpDate(c.text, kNow), c.t);
    }
}

// RFC 7231 section 7.1.1.1: a two-digit year that would lie more than 50 years ahead is the
// most recent past year with those digits. The window moves with the clock.
TEST(ParseHttpDate, ReadsTwoDigitYearsWithinFiftyYearsOfNow) {
    constexpr std::time_t k2099 = 4083955200;  // Mon, 01 Jun 2099 00:00:00 GMT
    struct Case {
        std::time_t now;
        std::string_view text;
        std::time_t t;
    };
    // Worked edge: with now at 15 Dec 2026 06:00:00, 15-Dec-76 06:00:00 lies exactly 50 years
    // ahead and stays in 2076, but one second later it lies beyond the window and becomes 1976;
    // with now in 1994 the same edge falls on 6 Nov 2044 08:49:37.
    for (const auto& c : {
             Case{kNow, "Thursday, 01-Jan-70 00:00:00 GMT", 3155760000},  // 2070
             Case{kNow, "Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},   // 1994
             Case{kNow, "Tuesday, 15-Dec-76 06:00:00 GMT", 3375237600},   // 2076: 50 years
             Case{kNow, "Tuesday, 15-Dec-76 06:00:01 GMT", 219477601},    // 1976: a second more
             Case{kRfcExample, "Sunday, 06-Nov-44 08:49:37 GMT", 2362034977},  // 2044
             Case{kRfcExample, "Sunday, 06-Nov-44 08:49:38 GMT", -793725022},  // 1944
             Case{kRfcExample, "Monday, 01-Jan-45 00:00:00 GMT", -788918400},  // 1945
             Case{kRfcExample, "Tuesday, 29-Feb-00 00:00:00 GMT", 951782400},
             // Late in a century the window reaches into the next one.
             Case{k2099, "Friday, 01-Jan-00 00:00:00 GMT", 4102444800},  // 2100
             Case{k2099, "Monday, 01-Jun-99 00:00:00 GMT", k2099},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHttpDate(c.text, c.now), c.t);
    }
}

// The clock runs to second 60 for a leap second (RFC 7231 section 7.1.1.1); the time scale
// has none, so it is the next minute's first second.
TEST(ParseHttpDate, ReadsALeapSecondAsTheNextSecond) {
    constexpr std::time_t k2009 = 1230768000;  // Thu, 01 Jan 2009 00:00:00 GMT
    // Each form moves second 60 to the following second; here that crosses the minute, hour, day
    // and year at once and lands on the first second of 2009.
    for (std::string_view text :
         {"Wed, 31 Dec 2008 23:59:60 GMT", "Wednesday, 31-Dec-08 23:59:60 GMT",
          "Wed Dec 31 23:59:60 2008"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHttpDate(text, kNow), k2009);
    }
    // With no boundary to cross, second 60 is simply 23 seconds after :37.
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:60 GMT"), kRfcExample + 23);
}

// Recipients do not check the weekday against the date (RFC 7231 section 7.1.1.1 makes the
// sender responsible for it); only a name that is no weekday at all is rejected.
TEST(ParseHttpDate, IgnoresAWrongWeekday) {
    EXPECT_EQ(parseHttpDate("Mon, 06 Nov 1994 08:49:37 GMT"), kRfcExample);
    // Only the RFC 850 case needs kNow, since only its two-digit year depends on the clock.
    EXPECT_EQ(parseHttpDate("Friday, 06-Nov-94 08:49:37 GMT", kNow), kRfcExample);
    EXPECT_EQ(parseHttpDate("Sat Nov  6 08:49:37 1994"), kRfcExample);
}

// Any deviation from the exact forms fails: letter case of weekday, month or GMT; day or hour
// padding; year width; separators; extra, missing, leading or trailing spaces; a sign in place of
// a digit; days that do not exist, such as 31 Nov or 29 Feb in 1900 and 2023; and times past
// 23:59:60. The long weekday name and the dashed date only go together, and asctime carries no
// zone.
TEST(ParseHttpDate, RejectsEverythingElse) {
    for (std::string_view text : {
             "",
             "Sun, 06 Nov 1994 08:49:37",
             "Sun, 06 Nov 1994 08:49:37 UTC",
             "Sun, 06 Nov 1994 08:49:37 gmt",
             "sun, 06 Nov 1994 08:49:37 GMT",
             "Sun, 06 nov 1994 08:49:37 GMT",
             "Sun, 06 NOV 1994 08:49:37 GMT",
             "Sun, 6 Nov 1994 08:49:37 GMT",
             "Sun,  6 Nov 1994 08:49:37 GMT",
             "Sun, 06 Nov 94 08:49:37 GMT",
             "Sun, 06 Nov 1994 8:49:37 GMT",
             "Sun, 06 Nov 1994 08:49:37 GMT ",
             " Sun, 06 Nov 1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 08:49:37  GMT",
             "Sun 06 Nov 1994 08:49:37 GMT",
             "Snu, 06 Nov 1994 08:49:37 GMT",
             "Sun, 06 Nox 1994 08:49:37 GMT",
             "Sun, 06-Nov-1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 08-49-37 GMT",
             "Sun, 06 Nov 1994 08:49:3a GMT",
             "Sun, 06 Nov 1994 08:-9:37 GMT",
             "Sun, +6 Nov 1994 08:49:37 GMT",
             // values out of range
             "Sun, 00 Nov 1994 08:49:37 GMT",
             "Sun, 31 Nov 1994 08:49:37 GMT",
             "Sun, 32 Jan 1994 08:49:37 GMT",
             "Thu, 29 Feb 1900 00:00:00 GMT",
             "Sat, 29 Feb 2023 00:00:00 GMT",
             "Sun, 06 Nov 1994 24:00:00 GMT",
             "Sun, 06 Nov 1994 08:60:00 GMT",
             "Sun, 06 Nov 1994 08:49:61 GMT",
             "Sun, 06 Nov 1994 08:49:99 GMT",
             // RFC 850
             "Sun, 06-Nov-94 08:49:37 GMT",
             "Sundae, 06-Nov-94 08:49:37 GMT",
             "Sunday, 06-Nov-1994 08:49:37 GMT",
             "Sunday, 06 Nov 94 08:49:37 GMT",
             "Sunday, 6-Nov-94 08:49:37 GMT",
             "Sunday, 06-Nov-94 08:49:37 UTC",
             "Sunday, 31-Nov-94 08:49:37 GMT",
             "Sunday,06-Nov-94 08:49:37 GMT",
             ", 06-Nov-94 08:49:37 GMT",
             // asctime
             "Sun Nov 6 08:49:37 1994",
             "Sun Nov   6 08:49:37 1994",
             "Sun Nov  6 08:49:37 94",
             "Sun Nov  6 08:49:37 1994 ",
             "Sun Nov  6 8:49:37 1994",
             "Sun Nov  0 08:49:37 1994",
             "Sun Nov 31 08:49:37 1994",
             "Sunday Nov  6 08:49:37 1994",
             "Sun Nov  6 08:49:37 1994 GMT",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHttpDate(text), std::nullopt);
    }
}

// The local zone comes from TZ; the fixture pins it and puts the caller's back.
class LogTimestamp : public ::testing::Test {
protected:
    // Saves TZ only when it is set, so TearDown can tell an unset variable from one set to any
    // value.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    // Puts back the caller's TZ or removes it, then calls tzset so the C library rereads the
    // variable rather than keeping the last zone a test chose.
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // In a POSIX TZ string the offset is what is added to local time to get UTC, so XYZ-2 is two
    // hours east and ABC+10 ten hours west.
    static void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// The expected format is year/month/day and a 24-hour time in the local zone. 946684800 is 1 Jan
// 2000 00:00:00 GMT, as the RFC 850 cases show. Two hours and one second earlier is 21:59:59 UTC,
// which reads as 23:59:59 on 31 Dec two hours east. Ten hours west, 08:49:37 becomes 22:49:37 on
// the day before.
TEST_F(LogTimestamp, WritesLocalDateAndTime) {
    useZone("UTC0");
    EXPECT_EQ(formatLogTimestamp(kRfcExample), "1994/11/06 08:49:37");
    EXPECT_EQ(formatLogTimestamp(0), "1970/01/01 00:00:00");
    useZone("XYZ-2");  // two hours east of UTC
    EXPECT_EQ(formatLogTimestamp(kRfcExample), "1994/11/06 10:49:37");
    EXPECT_EQ(formatLogTimestamp(946684800 - 3600 * 2 - 1), "1999/12/31 23:59:59");
    useZone("ABC+10");
    EXPECT_EQ(formatLogTimestamp(kRfcExample), "1994/11/05 22:49:37");
}

}  // namespace
}  // namespace frontserver::http
