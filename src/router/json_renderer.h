#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "router/request_context.h"

namespace frontserver::router {

constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// Compact JSON (RFC 8259) with no whitespace and no line end after the value:
// - objects: members in ascending byte order of their unescaped keys;
// - strings: '"' and '\' escaped with a backslash; line feed, carriage return and tab as \n \r
//   \t; every other byte below 0x20 and the characters < > & as \u00xx (lower-case hex), so
//   that the text is safe to embed in HTML; well-formed UTF-8 (RFC 3629) copied unchanged
//   except U+2028 and U+2029, which JavaScript treats as line ends and which are written
//   \u2028 and \u2029; every byte that does not begin a well-formed sequence becomes \ufffd;
// - integers in decimal; floating-point numbers in the shortest form that reads back to the
//   same value;
// - true, false, null; arrays in their order.
// Throws Fault for what JSON cannot express: NaN, infinities and binary values.
[[nodiscard]] std::string encodeJson(const nlohmann::json& value);

// A render value that writes one JSON value as the response body.
class JsonRenderer final : public Renderer {
public:
    explicit JsonRenderer(nlohmann::json value) : value_(std::move(value)) {}

    // Sets the JSON content type unless one is set already, then writes the encoded value
    // with one emitBytes. Throws Fault when encoding or writing fails; after an encoding
    // failure nothing has been written.
    void render(StatusTrackingWriter& w) const override;
    void writeContentType(StatusTrackingWriter& w) const override;

private:
    nlohmann::json value_;
};

}  // namespace frontserver::router
