/*
 * Tests CookieCodec, which turns a JSON map into a signed cookie value and back, along with the
 * base64url helpers it uses. A value is the decimal issue time, the base64url JSON and the
 * base64url HMAC-SHA256, joined by dots. The MAC covers the cookie name, the issue time and the
 * JSON, so forge() can rebuild values by hand. The expected errors show that any altered signed
 * part fails as kBadSignature before its contents are judged. Other tests cover round trips, the
 * allowed bytes, the age window, the 4096-byte limit and canonical base64url.
 */
#include "session/detail/cookie_codec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "session/detail/base64url.h"

namespace frontserver::session::detail {
namespace {

// The two keys differ in their last byte only, so a MAC made with kOtherKey must fail.
constexpr SessionAuthKey kKey{'s', 'e', 'c', 'r', 'e', 't'};
constexpr SessionAuthKey kOtherKey{'s', 'e', 'c', 'r', 'e', 'u'};
// A fixed clock in seconds, passed explicitly as now, so the age checks do not depend on the real
// time.
constexpr std::int64_t kNow = 1'700'000'000;

// Builds a cookie value by hand, signed correctly, so that the tests can reach the checks that
// come after the signature with contents the encoder would never write.
std::string forge(std::string_view name, std::string_view issued, std::string_view payload,
                  const SessionAuthKey& key = kKey) {
    // The signed message joins name, issue time and payload with '=' and '|'. The name is signed
    // but never stored in the value.
    const std::string message =
        std::string(name) + "=" + std::string(issued) + "|" + std::string(payload);
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    // Value shape: issue time as given, a dot, the payload in base64url, a dot, then the 32-byte
    // MAC in base64url.
    return std::string(issued) + "." + encodeBase64Url(payload) + "." +
           encodeBase64Url(std::string_view(reinterpret_cast<char*>(digest), length));
}

TEST(CookieCodec, RoundTripsTheValuesMap) {
    const CookieCodec codec(kKey);
    const auto values = nlohmann::json::parse(
        R"({"user":"anna","visits":3,"ratio":0.5,"flags":[true,null],"nested":{"ü":"✓"}})");
    // Both an empty object and a map with nested, array, null, float and non-ASCII content must
    // come back equal.
    for (const auto& v : {nlohmann::json::object(), values}) {
        SCOPED_TRACE(v.dump());
        const auto encoded = codec.encode("vyl-sys", v, kNow);
        ASSERT_FALSE(encoded.error);
        const auto decoded = codec.decode("vyl-sys", encoded.value, kNow);
        ASSERT_FALSE(decoded.error) << errorText(*decoded.error);
        EXPECT_EQ(decoded.values, v);
    }
}

TEST(CookieCodec, WritesTheDocumentedLayoutInCookieOctets) {
    const CookieCodec codec(kKey);
    const auto encoded = codec.encode("acc-log", {{"a", 1}}, kNow);
    ASSERT_FALSE(encoded.error);
    // Equality with forge pins the exact encoding: the issue time in decimal and the JSON dumped
    // compactly as {"a":1}.
    EXPECT_EQ(encoded.value, forge("acc-log", "1700000000", R"({"a":1})"));
    for (unsigned char c : encoded.value) {
        // RFC 6265 cookie-octet: no CTLs, whitespace, DQUOTE, comma, semicolon or backslash.
        EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\') << c;
    }
}

struct FailureCase {
    std::string_view what;
    std::string name;
    std::string value;
    std::int64_t now;
    SessionError expected;
};

TEST(CookieCodec, RefusesEveryAlteredOrStaleValue) {
    const CookieCodec codec(kKey);
    const std::string payload = R"({"user":"anna"})";
    const std::string good = forge("vyl-sys", "1700000000", payload);
    const auto withPart = [&](std::string issued, std::string b64payload) {
        return issued + "." + b64payload + good.substr(good.rfind('.'));
    };
    // A 32-byte MAC takes 43 characters, leaving two spare bits in the last one. 'A' and 'Q' both
    // keep those bits zero, so the altered MAC still decodes and fails only at the signature.
    std::string flippedMac = good;
    flippedMac.back() = flippedMac.back() == 'A' ? 'Q' : 'A';

    // 'B' sets a spare bit in the last MAC character, which canonical decoding refuses, so that
    // case is not decodable rather than badly signed. A MAC cut short by four characters is
    // likewise reported as not decodable. 2592001 seconds is one past the maximum age.
    const FailureCase cases[] = {
        {"another key", "vyl-sys", forge("vyl-sys", "1700000000", payload, kOtherKey), kNow,
         SessionError::kBadSignature},
        {"another name", "acc-log", good, kNow, SessionError::kBadSignature},
        {"name differing in case", "Vyl-sys", good, kNow, SessionError::kBadSignature},
        {"time altered", "vyl-sys", withPart("1700000001", encodeBase64Url(payload)), kNow,
         SessionError::kBadSignature},
        {"time with a leading zero", "vyl-sys", withPart("01700000000", encodeBase64Url(payload)),
         kNow, SessionError::kBadSignature},
        {"values altered", "vyl-sys", withPart("1700000000", encodeBase64Url(R"({"user":"root"})")),
         kNow, SessionError::kBadSignature},
        {"mac altered", "vyl-sys", flippedMac, kNow, SessionError::kBadSignature},
        {"mac with stray low bits", "vyl-sys", good.substr(0, good.size() - 1) + "B", kNow,
         SessionError::kNotDecodable},
        {"mac truncated", "vyl-sys", good.substr(0, good.size() - 4), kNow,
         SessionError::kNotDecodable},
        {"issued 2592001 s ago", "vyl-sys", good, kNow + 2592001, SessionError::kExpired},
        {"issued long ago", "vyl-sys", forge("vyl-sys", "0", payload), kNow,
         SessionError::kExpired},
        {"empty", "vyl-sys", "", kNow, SessionError::kNotDecodable},
        {"garbage", "vyl-sys", "hello world", kNow, SessionError::kNotDecodable},
        {"two parts", "vyl-sys", good.substr(0, good.rfind('.')), kNow,
         SessionError::kNotDecodable},
        {"four parts", "vyl-sys", good + ".", kNow, SessionError::kNotDecodable},
        {"padded base64", "vyl-sys", good + "=", kNow, SessionError::kNotDecodable},
        {"standard base64 alphabet", "vyl-sys",
         withPart("1700000000", "+/" + encodeBase64Url(payload).substr(2)), kNow,
         SessionError::kNotDecodable},
        {"signed time not a number", "vyl-sys", forge("vyl-sys", "17000x", payload), kNow,
         SessionError::kBadTime},
        {"signed negative time", "vyl-sys", forge("vyl-sys", "-5", payload), kNow,
         SessionError::kBadTime},
        {"signed empty time", "vyl-sys", forge("vyl-sys", "", payload), kNow,
         SessionError::kBadTime},
        {"signed time beyond 64 bits", "vyl-sys", forge("vyl-sys", "99999999999999999999", payload),
         kNow, SessionError::kBadTime},
        {"signed values not JSON", "vyl-sys", forge("vyl-sys", "1700000000", "user=anna"), kNow,
         SessionError::kNotDeserialisable},
        {"signed values not a map", "vyl-sys", forge("vyl-sys", "1700000000", "[1,2]"), kNow,
         SessionError::kNotDeserialisable},
        {"signed values truncated", "vyl-sys", forge("vyl-sys", "1700000000", R"({"a":)"), kNow,
         SessionError::kNotDeserialisable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = codec.decode(c.name, c.value, c.now);
        ASSERT_TRUE(decoded.error);
        EXPECT_EQ(errorText(*decoded.error), errorText(c.expected));
        // Every refusal here also leaves values empty, whatever the error.
        EXPECT_TRUE(decoded.values.empty());
    }
}

TEST(CookieCodec, MaximumAgeIsInclusiveAndThereIsNoMinimumAge) {
    const CookieCodec codec(kKey);
    const auto encoded = codec.encode("vyl-sys", {{"k", "v"}}, kNow);
    ASSERT_FALSE(encoded.error);
    // Accepted: age 0, exactly 2592000 seconds, and issue times ahead of now by one second or by
    // 365 days, since no minimum age applies.
    for (std::int64_t now : {kNow, kNow + 2592000, kNow - 1, kNow - 86400 * 365}) {
        SCOPED_TRACE(now - kNow);
        const auto decoded = codec.decode("vyl-sys", encoded.value, now);
        EXPECT_FALSE(decoded.error);
        EXPECT_EQ(decoded.values, nlohmann::json({{"k", "v"}}));
    }
    // One second past the maximum age fails.
    EXPECT_EQ(codec.decode("vyl-sys", encoded.value, kNow + 2592001).error, SessionError::kExpired);
}

// A signed value of exactly the given length, for the length boundary. The time of issue takes
// ten or eleven digits (the latter lies in the future, which is accepted) because base64 text
// never has a length of 4n+1, so one digit count alone cannot reach every length.
struct SizedValue {
    std::int64_t issued;
    nlohmann::json values;
    std::string value;
};

// Tries payload lengths 0 to 4095 with the ten-digit kNow, then the eleven-digit kNow * 10, and
// returns the first match. Returns an empty SizedValue if nothing matches, which the size
// assertions in the test catch.
SizedValue valueOfLength(std::size_t target) {
    for (std::int64_t issued : {kNow, kNow * 10}) {
        for (std::size_t n = 0; n < 4096; ++n) {
            nlohmann::json values{{"k", std::string(n, 'x')}};
            auto value = forge("vyl-sys", std::to_string(issued), values.dump());
            if (value.size() == target) return {issued, values, value};
        }
    }
    return {};
}

TEST(CookieCodec, LimitsTheEncodedValueTo4096BytesBothWays) {
    const CookieCodec codec(kKey);
    const auto atLimit = valueOfLength(4096);
    const auto overLimit = valueOfLength(4097);
    ASSERT_EQ(atLimit.value.size(), 4096u);
    ASSERT_EQ(overLimit.value.size(), 4097u);

    EXPECT_FALSE(codec.decode("vyl-sys", atLimit.value, kNow).error);
    EXPECT_EQ(codec.decode("vyl-sys", overLimit.value, kNow).error, SessionError::kValueTooLong);

    // Encoding the same map at the same time reproduces forge's value byte for byte, so the limit
    // binds encode as well as decode.
    const auto fits = codec.encode("vyl-sys", atLimit.values, atLimit.issued);
    EXPECT_FALSE(fits.error);
    EXPECT_EQ(fits.value, atLimit.value);
    const auto tooLong = codec.encode("vyl-sys", overLimit.values, overLimit.issued);
    EXPECT_EQ(tooLong.error, SessionError::kValueTooLong);
    EXPECT_TRUE(tooLong.value.empty());
}

TEST(CookieCodec, RefusesToEncodeWhatCannotBeSerialised) {
    const CookieCodec codec(kKey);
    // Invalid UTF-8 in a string value fails with kNotSerialisable, and so does a top-level array
    // below.
    EXPECT_EQ(codec.encode("vyl-sys", {{"k", std::string("\xff\xfe")}}, kNow).error,
              SessionError::kNotSerialisable);
    EXPECT_EQ(codec.encode("vyl-sys", nlohmann::json::array(), kNow).error,
              SessionError::kNotSerialisable);
}

TEST(Base64Url, AcceptsOnlyTheCanonicalForm) {
    const std::string bytes("\x00\xff\x10 ab?", 7);
    // Prefix lengths 0 to 7 cover every remainder mod 3, so each padding case must round-trip
    // without '+', '/' or '='.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const auto text = encodeBase64Url(bytes.substr(0, n));
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(decodeBase64Url(text), bytes.substr(0, n));
    }
    // The expected text shows the URL-safe '-' and '_' where the standard alphabet uses its two
    // symbols.
    EXPECT_EQ(encodeBase64Url("\xfb\xff"), "-_8");
    // Refused: a length of 4n+1 ("A"), padding, '/', spare low bits set in the last character
    // ("AR", "AAB"), and whitespace inside.
    for (std::string_view bad : {"A", "AB=", "AB/", "AR", "AAB", "A A", "A\nB"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeBase64Url(bad));
    }
}

}  // namespace
}  // namespace frontserver::session::detail
