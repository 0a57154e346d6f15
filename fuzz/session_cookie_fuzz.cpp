// Session cookies: values signed by the codec come back as they were, and a cookie that was
// altered in any way, or is read under another name or key, never loads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "session/detail/cookie_codec.h"

namespace {

using frontserver::session::SessionAuthKey;
using frontserver::session::detail::CookieCodec;
using frontserver::session::detail::kMaxSignedAgeSeconds;

constexpr SessionAuthKey kKey{'s', 'e', 'c', 'r', 'e', 't'};
constexpr SessionAuthKey kOtherKey{'s', 'e', 'c', 'r', 'e', 'u'};

// A values map from the input: a JSON object when the input holds one, else a few strings.
nlohmann::json valuesFrom(FuzzedDataProvider& fdp) {
    auto parsed = nlohmann::json::parse(fdp.ConsumeRandomLengthString(512), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    nlohmann::json values = nlohmann::json::object();
    const int count = fdp.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < count; ++i)
        values[fdp.ConsumeRandomLengthString(16)] = fdp.ConsumeRandomLengthString(64);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    const CookieCodec codec(kKey);
    const std::string name = fdp.ConsumeBool() ? "vyl-sys" : "acc-log";
    const std::string otherName = name == "vyl-sys" ? "acc-log" : "vyl-sys";
    const auto issued = fdp.ConsumeIntegralInRange<std::int64_t>(0, INT64_C(1) << 40);
    const auto age = fdp.ConsumeIntegralInRange<std::int64_t>(-1000, kMaxSignedAgeSeconds);
    const std::int64_t now = issued + age;
    const nlohmann::json values = valuesFrom(fdp);

    const auto encoded = codec.encode(name, values, issued);
    if (encoded.error) {
        if (!encoded.value.empty()) std::abort();
        return 0;
    }
    const auto decoded = codec.decode(name, encoded.value, now);
    if (decoded.error || decoded.values != values) std::abort();
    if (!codec.decode(otherName, encoded.value, now).error) std::abort();
    if (!CookieCodec(kOtherKey).decode(name, encoded.value, now).error) std::abort();
    if (!codec.decode(name, encoded.value, issued + kMaxSignedAgeSeconds + 1).error) std::abort();

    // The rest of the input edits the cookie: replace, insert or remove bytes at chosen places.
    std::string altered = encoded.value;
    while (fdp.remaining_bytes() > 0) {
        const auto at = fdp.ConsumeIntegralInRange<std::size_t>(0, altered.size());
        const auto byte = static_cast<char>(fdp.ConsumeIntegral<std::uint8_t>());
        switch (fdp.ConsumeIntegralInRange(0, 2)) {
            case 0:
                if (at < altered.size()) altered[at] = byte;
                break;
            case 1:
                altered.insert(altered.begin() + static_cast<std::ptrdiff_t>(at), byte);
                break;
            default:
                if (at < altered.size()) altered.erase(at, 1);
        }
    }
    const auto tampered = codec.decode(name, altered, now);
    if (altered == encoded.value) {
        if (tampered.error) std::abort();
    } else if (!tampered.error || !tampered.values.empty()) {
        std::abort();
    }
    return 0;
}
