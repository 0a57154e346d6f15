#pragma once

#include <cstdint>
#include <string>

namespace frontserver::session {

// The SameSite attribute (RFC 6265bis). kNotSet and kDefault both leave the attribute out, so
// the browser applies its own default.
enum class SameSite { kNotSet, kDefault, kLax, kStrict, kNone };

constexpr std::int64_t kDefaultCookieMaxAge = 2592000;  // 30 days

// The attributes of a session's cookie. Empty texts and false flags add no attribute.
struct CookieOptions {
    std::string path = "/";
    std::string domain;
    // > 0: Max-Age and an Expires that many seconds after issue; 0: neither (a cookie for the
    // browser's session); < 0: a cookie that is already expired, which deletes it.
    std::int64_t maxAge = kDefaultCookieMaxAge;
    bool secure = false;
    bool httpOnly = false;
    SameSite sameSite = SameSite::kNotSet;

    friend bool operator==(const CookieOptions&, const CookieOptions&) = default;
};

}  // namespace frontserver::session
