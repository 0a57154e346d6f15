#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace frontserver::session {

constexpr std::size_t kSessionAuthKeyBytes = 6;
// The HMAC key of the cookie store. It is a secret: nothing prints, logs or reports it, and no
// error text built from a setting ever quotes the setting's value.
using SessionAuthKey = std::array<unsigned char, kSessionAuthKeyBytes>;

constexpr std::string_view kSessionAuthKeyVariable = "SESSION_AUTH_KEY";

// Either a key or the text of a start-up error.
struct SessionAuthKeyResult {
    std::optional<SessionAuthKey> key;
    std::string error;
};

// The key from a setting's raw bytes: nullptr (unset) or empty gives six random bytes from the
// CSPRNG, good for this process only (cookies then do not survive a restart); six bytes are
// the key as they stand; any other length is an error that names the expected length.
[[nodiscard]] SessionAuthKeyResult sessionAuthKeyFrom(const char* setting);

// sessionAuthKeyFrom the environment variable SESSION_AUTH_KEY.
[[nodiscard]] SessionAuthKeyResult loadSessionAuthKey();

}  // namespace frontserver::session
