#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "session/session_auth_key.h"
#include "session/session_error.h"

namespace frontserver::session::detail {

constexpr std::size_t kMaxCookieValueBytes = 4096;
constexpr std::int64_t kMaxSignedAgeSeconds = 2592000;  // 30 days

struct EncodedCookie {
    std::string value;
    std::optional<SessionError> error;
};

struct DecodedCookie {
    nlohmann::json values;  // an object; empty when decoding failed
    std::optional<SessionError> error;
};

// Signs (never encrypts) a session's values map for one cookie.
//
// A cookie value reads
//     <issued> "." base64url(<payload>) "." base64url(<mac>)
// where <issued> is the time of issue in decimal seconds since the epoch, <payload> the values
// map serialised as compact JSON, and <mac> the 32-byte
//     HMAC-SHA-256(key, <cookie name> "=" <issued> "|" <payload>)
// base64url being RFC 4648's URL-safe alphabet without padding. Every byte of the value is a
// cookie-octet of RFC 6265. A cookie name is an HTTP token and so holds no "=", and <issued>
// holds only digits, so the signed bytes split back one way only: a value signed for one name
// never verifies under another.
//
// Immutable after construction; shared by all requests without a lock.
class CookieCodec {
public:
    explicit CookieCodec(const SessionAuthKey& key) : key_(key) {}

    [[nodiscard]] EncodedCookie encode(std::string_view name, const nlohmann::json& values,
                                       std::int64_t issuedAt) const;

    // Checks in order: length, layout, signature (constant time), time of issue, age at now
    // (a time of issue after now is accepted: there is no minimum age), values.
    [[nodiscard]] DecodedCookie decode(std::string_view name, std::string_view value,
                                       std::int64_t now) const;

private:
    [[nodiscard]] std::string mac(std::string_view name, std::string_view issued,
                                  std::string_view payload) const;

    SessionAuthKey key_;
};

}  // namespace frontserver::session::detail
