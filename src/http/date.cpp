/*
 * Formats and parses HTTP dates with integer calendar arithmetic only. parseHttpDate tries three
 * fixed-layout parsers in turn, and the first that succeeds gives the result. Each parser checks
 * the length and separator positions before it reads any digit, fills a Fields, and passes it to
 * toTime, which checks the ranges and converts through daysFromCivil. formatHttpDate clamps the
 * time, splits it into days and seconds of the day, converts the days with civilFromDays, and
 * writes fixed byte offsets. formatLogTimestamp instead uses the local time from localtime_r.
 */
#include "http/date.h"

#include <array>
#include <cstdint>

namespace frontserver::http {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t kSecondsPerDay = 86400;

// Proleptic Gregorian calendar arithmetic (H. Hinnant's days_from_civil / civil_from_days):
// exact for every year and free of the time zone and locale state that gmtime and strftime
// consult.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // With the year counted from March, the leap day falls last and doy counts from March 1.
    // Example for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=134685+92-3+306=135080, and
    // 4*146097+135080-719468=0.
    y -= m <= 2 ? 1 : 0;
    // This floors the division, so a negative year still lands in the era that holds it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1-12
    unsigned day;    // 1-31
};

constexpr CivilDate civilFromDays(std::int64_t z) {
    // Day 0 here is 1970-01-01, which is 719468 days after 0000-03-01. This undoes the offset that
    // daysFromCivil subtracts.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so they belong to the following calendar
    // year.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool isLeapYear(std::int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) {
    constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1-12. readMonth only ever yields such a month, and it runs before toTime calls
    // this.
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Floor division, so that times before 1970 land on the right day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Example: floorDiv(-1, 86400) is 0-1=-1, so one second before 1970 falls on 1969-12-31 and
    // not on day 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

void put2(char* out, unsigned v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

void put4(char* out, unsigned v) {
    put2(out, v / 100);
    put2(out + 2, v % 100);
}

// The four-digit year of the format holds 0000 to 9999; times outside are clamped to its ends.
constexpr std::int64_t kFirstFormattable = daysFromCivil(0, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kLastFormattable = daysFromCivil(9999, 12, 31) * kSecondsPerDay + 86399;

// Reads exactly n decimal digits.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
    unsigned v = 0;
    // The caller must keep pos+n within s. Each parser checks the exact length first, which makes
    // its fixed offsets safe.
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
}

template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names,
                                std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == word) return static_cast<unsigned>(i);
    }
    return std::nullopt;
}

struct Fields {
    std::int64_t year;
    unsigned month;  // 1-12
    unsigned day;
    unsigned hour, minute, second;
};

// "hh:mm:ss" at pos.
bool readClock(std::string_view s, std::size_t pos, Fields& f) {
    // This reads up to s[pos+7]. The size checks place that byte at 24 of 29, 19 of 24, and 18 of
    // 24 for the three formats.
    if (s[pos + 2] != ':' || s[pos + 5] != ':') return false;
    auto h = digits(s, pos, 2), m = digits(s, pos + 3, 2), sec = digits(s, pos + 6, 2);
    if (!h || !m || !sec) return false;
    f.hour = *h;
    f.minute = *m;
    f.second = *sec;
    return true;
}

bool readMonth(std::string_view word, Fields& f) {
    auto m = indexOf(kMonthNames, word);
    if (!m) return false;
    f.month = *m + 1;
    return true;
}

// No check of the fields: a day past the month's end runs on into the next month.
constexpr std::int64_t secondsOf(const Fields& f) {
    return daysFromCivil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 + f.minute * 60 +
           f.second;
}

std::optional<std::time_t> toTime(const Fields& f) {
    // This rejects day 0 and days past the month's end, such as 29 Feb in a non-leap year, before
    // secondsOf would let them run on.
    if (f.day < 1 || f.day > daysInMonth(f.year, f.month)) return std::nullopt;
    // RFC 7231 section 7.1.1.1 runs the clock to 23:59:60 for a leap second. The time_t scale
    // has no leap seconds, so second 60 is the first second of the next minute.
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    // Second 60 passes the check, and adding 60 seconds carries it into the next minute.
    return static_cast<std::time_t>(secondsOf(f));
}

// RFC 7231 section 7.1.1.1: a two-digit year that would put the date more than 50 years after
// now stands for the most recent past year with those digits. So the year is the latest one
// with those digits whose date lies at most 50 years ahead.
std::int64_t yearOfTwoDigits(Fields f, unsigned twoDigits, std::time_t now) {
    const std::int64_t nowSecs = static_cast<std::int64_t>(now);
    const std::int64_t days = floorDiv(nowSecs, kSecondsPerDay);
    const CivilDate today = civilFromDays(days);
    // The horizon adds the current time of day, so the 50-year limit is exact to the second and
    // not only to the day.
    const std::int64_t horizon =
        daysFromCivil(today.year + 50, today.month, today.day) * kSecondsPerDay +
        (nowSecs - days * kSecondsPerDay);
    f.year = today.year + 50;
    // The double modulo keeps the step non-negative. Example, with today in 2030 and digits 94:
    // f.year=2080, (2080-94)%100=86, so f.year=1994. With digits 80 the step is 0 and f.year stays
    // 2080, unless that date lies past the horizon, which gives 1980.
    f.year -= ((f.year - twoDigits) % 100 + 100) % 100;
    if (secondsOf(f) > horizon) f.year -= 100;
    return f.year;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::time_t> parseImfFixdate(std::string_view s) {
    // The size check comes first, so every fixed index below lies inside s.
    if (s.size() != kHttpDateBytes || !indexOf(kDayNames, s.substr(0, 3))) return std::nullopt;
    if (s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
        s.substr(25) != " GMT")
        return std::nullopt;
    Fields f{};
    auto day = digits(s, 5, 2), year = digits(s, 12, 4);
    if (!day || !year || !readMonth(s.substr(8, 3), f) || !readClock(s, 17, f)) return std::nullopt;
    f.day = *day;
    f.year = *year;
    return toTime(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::time_t> parseRfc850(std::string_view s, std::time_t now) {
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos || !indexOf(kLongDayNames, s.substr(0, comma)))
        return std::nullopt;
    // The comma stays in s, so the rest must be exactly the 24 bytes of ", 06-Nov-94 08:49:37
    // GMT", whichever weekday came before it.
    s.remove_prefix(comma);
    // ", 06-Nov-94 08:49:37 GMT"
    if (s.size() != 24 || s.substr(0, 2) != ", " || s[4] != '-' || s[8] != '-' || s[11] != ' ' ||
        s.substr(20) != " GMT")
        return std::nullopt;
    Fields f{};
    auto day = digits(s, 2, 2), year = digits(s, 9, 2);
    if (!day || !year || !readMonth(s.substr(5, 3), f) || !readClock(s, 12, f)) return std::nullopt;
    f.day = *day;
    f.year = yearOfTwoDigits(f, *year, now);
    return toTime(f);
}

// "Sun Nov  6 08:49:37 1994"; the day is two digits or a space and one digit.
std::optional<std::time_t> parseAsctime(std::string_view s) {
    if (s.size() != 24 || !indexOf(kDayNames, s.substr(0, 3))) return std::nullopt;
    if (s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ') return std::nullopt;
    Fields f{};
    // A space at offset 8 means a one-digit day at 9; otherwise offsets 8-9 hold two digits.
    std::optional<unsigned> day = s[8] == ' ' ? digits(s, 9, 1) : digits(s, 8, 2);
    auto year = digits(s, 20, 4);
    if (!day || !year || !readMonth(s.substr(4, 3), f) || !readClock(s, 11, f)) return std::nullopt;
    f.day = *day;
    f.year = *year;
    return toTime(f);
}

}  // namespace

void formatHttpDate(std::time_t t, char* out) {
    std::int64_t secs = static_cast<std::int64_t>(t);
    // After clamping, date.year lies in 0-9999, so put4 always writes four digits.
    if (secs < kFirstFormattable) secs = kFirstFormattable;
    if (secs > kLastFormattable) secs = kLastFormattable;
    const std::int64_t days = floorDiv(secs, kSecondsPerDay);
    const auto daySecs = static_cast<unsigned>(secs - days * kSecondsPerDay);
    const CivilDate date = civilFromDays(days);
    // 1970-01-01 was a Thursday.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);

    // days % 7 lies in -6..6 in C++, and +11 keeps it positive before the final %7. Day 0 gives 4
    // (Thu) and day -1 gives 3 (Wed).
    const std::string_view dayName = kDayNames[weekday];
    const std::string_view monthName = kMonthNames[date.month - 1];
    out[0] = dayName[0];
    out[1] = dayName[1];
    out[2] = dayName[2];
    out[3] = ',';
    out[4] = ' ';
    put2(out + 5, date.day);
    out[7] = ' ';
    out[8] = monthName[0];
    out[9] = monthName[1];
    out[10] = monthName[2];
    out[11] = ' ';
    put4(out + 12, static_cast<unsigned>(date.year));
    out[16] = ' ';
    put2(out + 17, daySecs / 3600);
    out[19] = ':';
    put2(out + 20, daySecs / 60 % 60);
    out[22] = ':';
    put2(out + 23, daySecs % 60);
    out[25] = ' ';
    out[26] = 'G';
    out[27] = 'M';
    out[28] = 'T';
}

std::string formatHttpDate(std::time_t t) {
    // The string is sized exactly, because the char* overload writes exactly kHttpDateBytes bytes
    // at out.
    std::string out(kHttpDateBytes, '\0');
    formatHttpDate(t, out.data());
    return out;
}

std::optional<std::time_t> parseHttpDate(std::string_view text, std::time_t now) {
    // The formats are tried in turn, and the first parser that accepts the text decides.
    if (auto t = parseImfFixdate(text)) return t;
    if (auto t = parseRfc850(text, now)) return t;
    return parseAsctime(text);
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    return parseHttpDate(text, std::time(nullptr));
}

std::string formatLogTimestamp(std::time_t t) {
    std::tm local{};
    // When localtime_r fails, the result is this all-zero text of the same 19-byte shape.
    if (::localtime_r(&t, &local) == nullptr) return "0000/00/00 00:00:00";
    char buf[20];
    const int year = local.tm_year + 1900;
    // The year is clamped to four digits. The other tm fields already fit in two digits each.
    put4(buf, static_cast<unsigned>(year < 0 ? 0 : year > 9999 ? 9999 : year));
    buf[4] = '/';
    put2(buf + 5, static_cast<unsigned>(local.tm_mon + 1));
    buf[7] = '/';
    put2(buf + 8, static_cast<unsigned>(local.tm_mday));
    buf[10] = ' ';
    put2(buf + 11, static_cast<unsigned>(local.tm_hour));
    buf[13] = ':';
    put2(buf + 14, static_cast<unsigned>(local.tm_min));
    buf[16] = ':';
    put2(buf + 17, static_cast<unsigned>(local.tm_sec));
    return std::string(buf, 19);
}

}  // namespace frontserver::http
