#pragma once

#include <optional>
#include <string_view>

#include "http/header_map.h"

namespace frontserver::session::detail {

// An HTTP token (RFC 7230 section 3.2.6), which is what RFC 6265 asks of a cookie name.
[[nodiscard]] bool isCookieName(std::string_view name);

// The value of the first cookie called name in the request's Cookie headers, all of them in
// order, or nullopt. Names compare exactly; a value in double quotes comes without them.
[[nodiscard]] std::optional<std::string_view> findRequestCookie(const http::HeaderMap& headers,
                                                                std::string_view name);

}  // namespace frontserver::session::detail
