#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace frontserver::session::detail {

// The URL- and cookie-safe base64 alphabet of RFC 4648 section 5, without padding.
[[nodiscard]] std::string encodeBase64Url(std::string_view bytes);

// Strict: only the alphabet, no padding, and the unused bits of a last partial group must be
// zero, so every byte string has exactly one accepted text form and an altered text never
// decodes to the bytes that were signed.
[[nodiscard]] std::optional<std::string> decodeBase64Url(std::string_view text);

}  // namespace frontserver::session::detail
