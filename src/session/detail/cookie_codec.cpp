/*
 * Builds and verifies signed cookie values. encode serialises a JSON object and base64url-encodes
 * it. It then appends an HMAC-SHA-256 over the name, the issue-time text and the raw payload.
 * decode splits the three parts and checks that MAC in constant time, then the issue time and age,
 * and only then parses the JSON. Both paths sign through the same private mac helper with the
 * codec's key.
 */
#include "session/detail/cookie_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "session/detail/base64url.h"

namespace frontserver::session::detail {

namespace {

constexpr std::size_t kMacBytes = 32;
constexpr char kPartSeparator = '.';

struct CookieParts {
    std::string_view issued;
    std::string_view payload;
    std::string_view mac;
};

// Exactly two separators are required, so a value with more parts fails. Parts may be empty, as in
// "..", and are rejected later. Base64url has no '.', so the split is never ambiguous.
std::optional<CookieParts> splitParts(std::string_view value) {
    const auto first = value.find(kPartSeparator);
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = value.find(kPartSeparator, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (value.find(kPartSeparator, second + 1) != std::string_view::npos) return std::nullopt;
    return CookieParts{value.substr(0, first), value.substr(first + 1, second - first - 1),
                       value.substr(second + 1)};
}

// Digits only: from_chars alone would also take a leading "-".
std::optional<std::int64_t> parseIssued(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t issued = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), issued);
    // from_chars reports a digit string beyond the int64 range as an error, which decode turns
    // into kBadTime.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return issued;
}

std::optional<std::string> serialise(const nlohmann::json& values) {
    if (!values.is_object()) return std::nullopt;
    try {
        return values.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a string that is not UTF-8: reported as kNotSerialisable
    }
}

}  // namespace

std::string CookieCodec::mac(std::string_view name, std::string_view issued,
                             std::string_view payload) const {
    std::string message;
    message.reserve(name.size() + issued.size() + payload.size() + 2);
    message.append(name).append("=").append(issued).append("|").append(payload);
    std::string digest(kMacBytes, '\0');
    unsigned int length = 0;
    const auto* result =
        HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
             reinterpret_cast<unsigned char*>(digest.data()), &length);
    // A failed HMAC throws instead of yielding an unverifiable cookie, so callers of encode and
    // decode must expect std::runtime_error.
    if (result == nullptr || length != kMacBytes)
        throw std::runtime_error("HMAC-SHA-256 failed in the session cookie codec");
    return digest;
}

EncodedCookie CookieCodec::encode(std::string_view name, const nlohmann::json& values,
                                  std::int64_t issuedAt) const {
    auto payload = serialise(values);
    if (!payload) return {{}, SessionError::kNotSerialisable};
    // The MAC covers the decimal text exactly as it appears in the value, so decode can verify it
    // before parsing it.
    const std::string issued = std::to_string(issuedAt);
    std::string value = issued;
    value.push_back(kPartSeparator);
    value += encodeBase64Url(*payload);
    value.push_back(kPartSeparator);
    value += encodeBase64Url(mac(name, issued, *payload));
    // The limit covers the whole value, separators included, after base64url has grown the payload
    // and MAC by about a third.
    if (value.size() > kMaxCookieValueBytes) return {{}, SessionError::kValueTooLong};
    return {std::move(value), std::nullopt};
}

DecodedCookie CookieCodec::decode(std::string_view name, std::string_view value,
                                  std::int64_t now) const {
    const auto fail = [](SessionError error) { return DecodedCookie{{}, error}; };
    // Rejecting oversize input first bounds the work of decoding and hashing.
    if (value.size() > kMaxCookieValueBytes) return fail(SessionError::kValueTooLong);
    const auto parts = splitParts(value);
    if (!parts) return fail(SessionError::kNotDecodable);
    const auto payload = decodeBase64Url(parts->payload);
    const auto signature = decodeBase64Url(parts->mac);
    // A decoded signature of any length other than 32 bytes counts as a layout error, not a bad
    // signature.
    if (!payload || !signature || signature->size() != kMacBytes)
        return fail(SessionError::kNotDecodable);

    // Authenticate before reading anything the client could have chosen.
    const std::string expected = mac(name, parts->issued, *payload);
    if (CRYPTO_memcmp(expected.data(), signature->data(), kMacBytes) != 0)
        return fail(SessionError::kBadSignature);

    const auto issued = parseIssued(parts->issued);
    if (!issued) return fail(SessionError::kBadTime);
    // Take issued = 100: the value stays valid up to now = 100 + 2592000 and expires one second
    // later. An issue time after now skips this check.
    if (*issued < now && now - *issued > kMaxSignedAgeSeconds) return fail(SessionError::kExpired);

    // Parsing without exceptions gives a discarded value on malformed JSON. Valid JSON that is not
    // an object, such as an array, is rejected too.
    auto values = nlohmann::json::parse(*payload, nullptr, false);
    if (values.is_discarded() || !values.is_object()) return fail(SessionError::kNotDeserialisable);
    return {std::move(values), std::nullopt};
}

}  // namespace frontserver::session::detail
