/*
 * Checks encodeJson and JsonRenderer. encodeJson must produce compact JSON with keys in byte
 * order, escape strings for HTML and JavaScript, replace bytes of malformed UTF-8, and throw Fault
 * on values JSON cannot hold. JsonRenderer sets the JSON content type unless one is already set
 * and writes through a StatusTrackingWriter wrapped around a fake server writer. renderReply keeps
 * the content type but drops the body for statuses that allow none.
 */
#include "router/json_renderer.h"

#include <gtest/gtest.h>

#include <limits>

#include "router/fault.h"
#include "router_test_support.h"

namespace frontserver::router {
namespace {

using nlohmann::json;

// Keys sort by byte: "Z" (0x5A) comes before "a", "b" and "z", and the two-byte key starting 0xC3
// sorts last. The integer bounds of 64-bit signed and unsigned values come out exactly. 3.0 keeps
// its ".0", and the exponent has two digits.
TEST(EncodeJson, WritesCompactJsonWithSortedKeys) {
    struct Case {
        std::string_view name;
        json value;
        std::string_view encoded;
    };
    const std::vector<Case> cases = {
        {"probe", {{"message", "jyr"}}, R"({"message":"jyr"})"},
        {"empty object", json::object(), "{}"},
        {"null", nullptr, "null"},
        {"keys in byte order",
         {{"b", 1}, {"a", 2}, {"\xC3\xA9", 3}, {"Z", 4}, {"z", 5}},
         "{\"Z\":4,\"a\":2,\"b\":1,\"z\":5,\"\xC3\xA9\":3}"},
        {"nested",
         {{"list", {1, "two", true, false, nullptr, json::array(), json::object()}}},
         R"({"list":[1,"two",true,false,null,[],{}]})"},
        {"member without value", {{"nothing", nullptr}}, R"({"nothing":null})"},
        {"escaped key", {{"<k>", 1}}, R"({"\u003ck\u003e":1})"},
        {"integers",
         {-9223372036854775807LL - 1, 18446744073709551615ULL, 0},
         "[-9223372036854775808,18446744073709551615,0]"},
        {"floats", {1.5, 0.1, 3.0, -2.5e-8}, "[1.5,0.1,3.0,-2.5e-08]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeJson(c.value), c.encoded);
    }
}

TEST(EncodeJson, EscapesStringsSafelyForHtmlAndJavaScript) {
    struct Case {
        std::string_view name, text, encoded;
    };
    for (const auto& c : {
             Case{"plain", "jyr", R"("jyr")"},
             Case{"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
             Case{"short escapes", "\n\r\t", R"("\n\r\t")"},
             Case{"other controls", std::string_view("\x00\x01\b\f\x1f", 5),
                  R"("\u0000\u0001\u0008\u000c\u001f")"},
             Case{"html", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
             Case{"delete is printable ASCII", "\x7f", "\"\x7f\""},
             Case{"two-byte", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
             Case{"four-byte", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
             Case{"line and paragraph separators", "\xE2\x80\xA8|\xE2\x80\xA9",
                  R"("\u2028|\u2029")"},
             Case{"neighbour of the separators", "\xE2\x80\xA7", "\"\xE2\x80\xA7\""},
             Case{"replacement character is copied", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
             Case{"stray continuation", "a\x80z", R"("a\ufffdz")"},
             Case{"truncated sequence", "\xC3", R"("\ufffd")"},
             Case{"truncated before ASCII", "\xE2\x82x", R"("\ufffd\ufffdx")"},
             Case{"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
             Case{"overlong three-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
             Case{"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
             Case{"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
             Case{"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
             Case{"never a lead byte", "\xFF\xFE", R"("\ufffd\ufffd")"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeJson(json(std::string(c.text))), c.encoded);
    }
}

// NaN, both infinities (even nested inside an object) and binary values all throw Fault.
TEST(EncodeJson, RefusesWhatJsonCannotExpress) {
    for (const auto& value :
         {json(std::numeric_limits<double>::quiet_NaN()),
          json(std::numeric_limits<double>::infinity()),
          json({{"deep", {-std::numeric_limits<double>::infinity()}}}), json::binary({1, 2, 3})}) {
        EXPECT_THROW((void)encodeJson(value), Fault);
    }
}

class JsonRendererTest : public ::testing::Test {
protected:
    frontserver::testing::FakeWriter server_;
    StatusTrackingWriter w_;
    // w_ is re-attached to the fresh server_ before each test.
    void SetUp() override { w_.reset(server_); }
};

TEST_F(JsonRendererTest, SetsTheContentTypeAndWritesTheBodyInOnePiece) {
    JsonRenderer(json{{"message", "jyr"}}).render(w_);
    EXPECT_EQ(server_.status(), 200);
    EXPECT_EQ(server_.sentHeaders.values("Content-Type"),
              std::vector<std::string_view>{"application/json; charset=utf-8"});
    EXPECT_EQ(server_.body, R"({"message":"jyr"})");
    // 17 is the length of {"message":"jyr"}.
    EXPECT_EQ(w_.bodySize(), 17);
}

TEST_F(JsonRendererTest, KeepsAContentTypeSetEarlier) {
    w_.headerMap().set("Content-Type", "application/vnd.example+json");
    JsonRenderer(json::array()).render(w_);
    EXPECT_EQ(server_.sentHeaders.get("Content-Type"), "application/vnd.example+json");
    EXPECT_EQ(server_.body, "[]");
}

// Encoding fails before anything is sent, so the header stays unsent. The content type is still
// expected in the header map afterwards.
TEST_F(JsonRendererTest, AnEncodingFailureWritesNothing) {
    EXPECT_THROW(JsonRenderer(json(std::numeric_limits<double>::quiet_NaN())).render(w_), Fault);
    EXPECT_FALSE(w_.headerSent());
    EXPECT_EQ(w_.headerMap().get("Content-Type"), "application/json; charset=utf-8");
}

// A body write after a 204 header has gone out fails, and render is expected to raise that failure
// as a Fault.
TEST_F(JsonRendererTest, AWriteFailureIsRaised) {
    w_.setStatus(204);
    w_.sendHeaderNow();
    EXPECT_THROW(JsonRenderer(json::object()).render(w_), Fault);
}

// 200 and 201 carry the body. 204, 304 and 101 send only the header, but the content type is set
// all the same.
TEST(RenderReply, WritesTheBodyOnlyForAStatusThatAllowsOne) {
    Router router;
    router.registerRoute("GET", "/reply", {[](RequestContext& c) {
                             // The status to reply with is taken from the raw query, for example
                             // "/reply?204".
                             const int code = std::stoi(c.request().rawQuery);
                             c.renderReply(code, JsonRenderer(json{{"ok", true}}));
                         }});
    struct Case {
        int code;
        std::string_view body;
    };
    for (const auto& c : {Case{200, R"({"ok":true})"}, Case{201, R"({"ok":true})"}, Case{204, ""},
                          Case{304, ""}, Case{101, ""}}) {
        SCOPED_TRACE(c.code);
        auto w = frontserver::testing::serve(router, "GET", "/reply?" + std::to_string(c.code));
        EXPECT_EQ(w.status(), c.code);
        EXPECT_EQ(w.sentHeaders.get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(w.body, c.body);
    }
}

}  // namespace
}  // namespace frontserver::router
