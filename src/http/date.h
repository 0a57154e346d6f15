#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace frontserver::http {

constexpr std::size_t kHttpDateBytes = 29;

// IMF-fixdate (RFC 7231 section 7.1.1.1): "Sun, 06 Nov 1994 08:49:37 GMT". A time before the
// year 0000 or after 9999 is written as the nearest end of that range, so the text always has
// kHttpDateBytes bytes. Uses neither the locale nor the time zone.
[[nodiscard]] std::string formatHttpDate(std::time_t t);
// Writes exactly kHttpDateBytes bytes.
void formatHttpDate(std::time_t t, char* out);

// Parses IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and the
// asctime form ("Sun Nov  6 08:49:37 1994"). The two-digit year of the RFC 850 form is the
// latest year with those digits that puts the date no more than 50 years after `now`. Names
// and "GMT" are case-sensitive; second 60 (a leap second) is the next minute's first second; a
// day, hour, minute or second out of range gives nullopt, as does anything else. The weekday
// must be a weekday name but is not checked against the date.
[[nodiscard]] std::optional<std::time_t> parseHttpDate(std::string_view text, std::time_t now);
// The same, with now read from the system clock.
[[nodiscard]] std::optional<std::time_t> parseHttpDate(std::string_view text);

// Local date and time as the standard log writes it: "2006/01/02 15:04:05".
[[nodiscard]] std::string formatLogTimestamp(std::time_t t);

}  // namespace frontserver::http
