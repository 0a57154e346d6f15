#pragma once

#include <string_view>

namespace frontserver::http {

// The standard reason phrase of an HTTP status code (RFC 7231 and its registry); empty for a
// code without one.
[[nodiscard]] std::string_view reasonPhrase(int code);

// 1xx, 204 and 304 never carry a body (RFC 7230 section 3.3.3).
[[nodiscard]] constexpr bool statusAllowsBody(int code) {
    return !((code >= 100 && code <= 199) || code == 204 || code == 304);
}

}  // namespace frontserver::http
