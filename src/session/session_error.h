#pragma once

#include <string_view>

namespace frontserver::session {

// Why a session could not be loaded or saved. The texts go only into the load-failure line of
// the standard log (and to the handler that called save), so none of them carries cookie bytes
// or key material.
enum class SessionError {
    kInvalidName,         // not an HTTP token (RFC 7230 section 3.2.6), so not a cookie name
    kValueTooLong,        // an encoded cookie value over 4096 bytes
    kNotDecodable,        // not in the layout the codec writes
    kBadSignature,        // the MAC does not match: another key, or an altered part
    kBadTime,             // a signed time of issue that is not a whole number of seconds
    kExpired,             // issued more than the maximum age ago
    kNotDeserialisable,   // the signed values are not a serialised values map
    kNotSerialisable,     // the values map cannot be serialised (e.g. a string not in UTF-8)
    kInvalidCookieOption  // a path or domain that would break the Set-Cookie header
};

[[nodiscard]] std::string_view errorText(SessionError error);

}  // namespace frontserver::session
