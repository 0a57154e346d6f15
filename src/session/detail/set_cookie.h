#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/cookie_options.h"

namespace frontserver::session::detail {

// The value of a Set-Cookie header (RFC 6265 section 4.1):
//   name=value; Path=..; Domain=..; Expires=..; Max-Age=..; HttpOnly; Secure; SameSite=..
// with each attribute only where the options ask for it. Expires is the IMF-fixdate maxAge
// seconds after issuedAt. Nullopt when the path or the domain holds a byte that would end the
// attribute or the header (";", a control byte, or anything outside a host name in a domain).
// The name and the value are the caller's to check.
[[nodiscard]] std::optional<std::string> formatSetCookie(std::string_view name,
                                                         std::string_view value,
                                                         const CookieOptions& options,
                                                         std::int64_t issuedAt);

}  // namespace frontserver::session::detail
