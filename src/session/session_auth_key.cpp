/*
 * Produces the cookie HMAC key from a setting. An absent or empty setting gives a fresh random
 * key. Otherwise the setting's raw bytes are used when their count is exactly
 * kSessionAuthKeyBytes.
 */
#include "session/session_auth_key.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace frontserver::session {

namespace {

SessionAuthKeyResult randomKey() {
    SessionAuthKey key{};
    // RAND_bytes returns 1 only on success, and anything else becomes a start-up error.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return {std::nullopt, "could not draw a random SESSION_AUTH_KEY from the CSPRNG"};
    return {key, {}};
}

}  // namespace

SessionAuthKeyResult sessionAuthKeyFrom(const char* setting) {
    if (setting == nullptr || *setting == '\0') return randomKey();
    const std::size_t length = std::strlen(setting);
    if (length != kSessionAuthKeyBytes) {
        // The length helps the operator; the bytes themselves stay out of every message.
        return {std::nullopt,
                "SESSION_AUTH_KEY must be exactly 6 bytes long, not " + std::to_string(length)};
    }
    SessionAuthKey key{};
    std::copy_n(reinterpret_cast<const unsigned char*>(setting), key.size(), key.begin());
    return {key, {}};
}

SessionAuthKeyResult loadSessionAuthKey() {
    // getenv needs a NUL-terminated name, hence the std::string copy. An unset variable gives
    // nullptr and so a random key.
    return sessionAuthKeyFrom(std::getenv(std::string(kSessionAuthKeyVariable).c_str()));
}

}  // namespace frontserver::session
