/*
 * Builds a Set-Cookie value from a name, a value and CookieOptions, adding attributes in a fixed
 * order. It refuses a path or domain holding a byte that could end an attribute or the header.
 * Expires is derived from the issue time and maxAge, clamped to the last moment the HTTP date
 * format can show.
 */
#include "session/detail/set_cookie.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "http/date.h"

namespace frontserver::session::detail {

namespace {

// IMF-fixdate has a four-digit year: 9999-12-31 23:59:59 UTC is the last time it can show.
constexpr std::int64_t kLastFormattableTime = 253402300799;
// An Expires in the past, for a cookie issued expired.
constexpr std::time_t kLongAgo = 1;

// RFC 6265 path-value: any CHAR except CTLs or ";".
bool isPathValue(std::string_view path) {
    return std::all_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != ';';
    });
}

// A host name (RFC 1123), optionally with the leading "." that older clients wrote.
bool isDomainValue(std::string_view domain) {
    // An empty domain passes and then adds no Domain attribute. The check limits characters only,
    // not the shape of labels.
    return std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

std::time_t expiryOf(std::int64_t issuedAt, std::int64_t maxAge) {
    // Comparing against the limit minus maxAge avoids overflowing the sum. For example, issuedAt
    // 1000 with maxAge 3600 gives 4600.
    if (issuedAt > kLastFormattableTime - maxAge) return kLastFormattableTime;
    return static_cast<std::time_t>(issuedAt + maxAge);
}

std::string_view sameSiteAttribute(SameSite mode) {
    switch (mode) {
        case SameSite::kLax:
            return "; SameSite=Lax";
        case SameSite::kStrict:
            return "; SameSite=Strict";
        case SameSite::kNone:
            return "; SameSite=None";
        // Both of these modes add no SameSite attribute.
        case SameSite::kNotSet:
        case SameSite::kDefault:
            break;
    }
    return {};
}

}  // namespace

std::optional<std::string> formatSetCookie(std::string_view name, std::string_view value,
                                           const CookieOptions& options, std::int64_t issuedAt) {
    if (!isPathValue(options.path) || !isDomainValue(options.domain)) return std::nullopt;
    std::string out;
    out.reserve(name.size() + value.size() + options.path.size() + options.domain.size() + 96);
    out.append(name).append("=").append(value);
    if (!options.path.empty()) out.append("; Path=").append(options.path);
    if (!options.domain.empty()) out.append("; Domain=").append(options.domain);
    // A positive maxAge sets both Expires and Max-Age. A negative one tells the client to drop the
    // cookie at once. Zero sets neither, leaving a cookie with no stated lifetime.
    if (options.maxAge > 0) {
        out.append("; Expires=").append(http::formatHttpDate(expiryOf(issuedAt, options.maxAge)));
        out.append("; Max-Age=").append(std::to_string(options.maxAge));
    } else if (options.maxAge < 0) {
        out.append("; Expires=").append(http::formatHttpDate(kLongAgo)).append("; Max-Age=0");
    }
    if (options.httpOnly) out.append("; HttpOnly");
    if (options.secure) out.append("; Secure");
    out.append(sameSiteAttribute(options.sameSite));
    return out;
}

}  // namespace frontserver::session::detail
