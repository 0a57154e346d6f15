/*
 * Checks the URL helpers. percentDecode turns each %XX escape into its byte, or yields nullopt on
 * a malformed escape. escapePath escapes every byte outside a path set as uppercase %XX, and
 * percentDecode gives its input back. escapeHtml replaces the five HTML special characters with
 * entities. parseRequestTarget splits an origin, absolute, authority or asterisk form target into
 * decoded path, raw query, query mark, scheme and authority, or rejects it.
 */
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace frontserver::http {
namespace {

using namespace std::string_literals;

TEST(PercentDecode, DecodesEveryEscape) {
    struct Case {
        std::string_view in;
        std::string out;
    };
    for (const auto& c : {
             // Hex digits count in either case and '+' stays as it is. Decoding runs once, so
             // %2541 gives the literal %41, not A. %00 yields an embedded NUL, which is why that
             // expected value uses the s suffix.
             Case{"", ""},
             Case{"/plain/path", "/plain/path"},
             Case{"%41", "A"},
             Case{"a%20b", "a b"},
             Case{"%2f%2F", "//"},
             Case{"%2e%2E", ".."},
             Case{"%e4%B8%ad", "\xe4\xb8\xad"},
             Case{"%00x", "\0x"s},
             Case{"%ff", "\xff"},
             Case{"a+b", "a+b"},
             Case{"%2541", "%41"},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percentDecode(c.in), c.out);
    }
}

// An escape needs exactly two hex digits straight after the percent sign. A lone '%', one digit, a
// non-hex digit, a space or a sign makes the whole input fail. %%41 fails at its first '%' even
// though the second would form a valid escape.
TEST(PercentDecode, RejectsMalformedEscapes) {
    for (std::string_view in :
         {"%", "a%", "%4", "a%4", "%g0", "%0g", "%%41", "% 41", "%-1", "%+1"}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(percentDecode(in), std::nullopt);
    }
}

TEST(EscapePath, KeepsPathBytesAndEscapesTheRestInUpperCase) {
    struct Case {
        std::string_view in, out;
    };
    for (const auto& c : {
             // Letters, digits and -._~$&+,/:;=@ are kept. Every other byte becomes %XX with
             // uppercase hex: ?, #, %, controls and bytes from 0x80 up. The NUL case gives its
             // length because a view built from a literal stops at the first NUL.
             Case{"", ""},
             Case{"/ping", "/ping"},
             Case{"AZaz09-._~$&+,/:;=@", "AZaz09-._~$&+,/:;=@"},
             Case{"/a b", "/a%20b"},
             Case{"?#%", "%3F%23%25"},
             Case{"!'()*", "%21%27%28%29%2A"},
             Case{"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
             Case{"\x80\xff\xe4", "%80%FF%E4"},
             Case{std::string_view("\0\x1f\x7f", 3), "%00%1F%7F"},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escapePath(c.in), c.out);
    }
}

TEST(EscapePath, DecodesBackToTheInput) {
    std::string all;
    // All 256 byte values go through together, so any byte that escapePath mangles or decodes
    // wrongly shows up here.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(percentDecode(escapePath(all)), all);
}

TEST(EscapeHtml, ReplacesTheFiveSpecialCharacters) {
    struct Case {
        std::string_view in, out;
    };
    for (const auto& c : {
             // Quotes become the numeric references &#34; and &#39;. An existing entity is escaped
             // again, and bytes from 0x80 up pass through unchanged.
             Case{"", ""},
             Case{"plain text", "plain text"},
             Case{"/ping?a=1&b=2", "/ping?a=1&amp;b=2"},
             Case{"<a href=\"x\">'y'</a>", "&lt;a href=&#34;x&#34;&gt;&#39;y&#39;&lt;/a&gt;"},
             Case{"&amp;", "&amp;amp;"},
             Case{"\xe4\xb8\xad", "\xe4\xb8\xad"},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escapeHtml(c.in), c.out);
    }
}

// hasQueryMark tells a target ending in a bare '?' from one with no query, since rawQuery is empty
// in both cases.
struct TargetCase {
    std::string_view target;
    bool isConnect;
    std::string path;
    std::string rawQuery;
    bool hasQueryMark;
    std::string scheme;
    std::string authority;
};

void expectParsed(const TargetCase& c) {
    SCOPED_TRACE(c.target);
    auto t = parseRequestTarget(c.target, c.isConnect);
    // ASSERT returns from this helper only, so a failed parse is never dereferenced and the
    // calling loop goes on to its next case.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->rawQuery, c.rawQuery);
    EXPECT_EQ(t->hasQueryMark, c.hasQueryMark);
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->authority, c.authority);
}

TEST(ParseRequestTarget, OriginForm) {
    for (const auto& c : {
             // The split happens at the first raw '?' before decoding, so an escaped %3F stays in
             // the path. '#' is kept as a path byte. Dot segments and double slashes are left
             // alone, and isConnect does not change an origin-form result.
             TargetCase{"/", false, "/", "", false, "", ""},
             TargetCase{"/ping", false, "/ping", "", false, "", ""},
             TargetCase{"/p%69ng", false, "/ping", "", false, "", ""},
             TargetCase{"/ping%2F", false, "/ping/", "", false, "", ""},
             TargetCase{"/a%20b.css", false, "/a b.css", "", false, "", ""},
             TargetCase{"/a?b=1&c=2", false, "/a", "b=1&c=2", true, "", ""},
             TargetCase{"/a?", false, "/a", "", true, "", ""},
             TargetCase{"/?", false, "/", "", true, "", ""},
             TargetCase{"/a?b?c=/d", false, "/a", "b?c=/d", true, "", ""},
             TargetCase{"/a%3Fb?x", false, "/a?b", "x", true, "", ""},
             // The query is passed on as sent, escapes and all.
             TargetCase{"/a?%zz;x=%", false, "/a", "%zz;x=%", true, "", ""},
             // Request targets carry no fragment.
             TargetCase{"/a#frag?q", false, "/a#frag", "q", true, "", ""},
             TargetCase{"/\xc3\xa9", false, "/\xc3\xa9", "", false, "", ""},
             TargetCase{"//x/../y", false, "//x/../y", "", false, "", ""},
             TargetCase{"/a", true, "/a", "", false, "", ""},
         }) {
        expectParsed(c);
    }
}

TEST(ParseRequestTarget, AbsoluteForm) {
    for (const auto& c : {
             // The scheme keeps its case and may hold + . -. The authority is checked for valid
             // escapes but kept undecoded, and may be empty. With no path, the path is empty
             // rather than "/".
             TargetCase{"http://example.com/a?b", false, "/a", "b", true, "http", "example.com"},
             TargetCase{"http://example.com", false, "", "", false, "http", "example.com"},
             TargetCase{"http://example.com?x", false, "", "x", true, "http", "example.com"},
             TargetCase{"HTTPS://h:8080/x%2Fy", false, "/x/y", "", false, "HTTPS", "h:8080"},
             TargetCase{"a+b.c-d://u@h/", false, "/", "", false, "a+b.c-d", "u@h"},
             TargetCase{"http://h%41/", false, "/", "", false, "http", "h%41"},
             TargetCase{"http:///p", false, "/p", "", false, "http", ""},
         }) {
        expectParsed(c);
    }
}

TEST(ParseRequestTarget, AsteriskAndAuthorityForms) {
    // "*" comes back as the path in either mode. A bare host:port is accepted only when isConnect
    // is set.
    expectParsed({"*", false, "*", "", false, "", ""});
    expectParsed({"*", true, "*", "", false, "", ""});
    expectParsed({"example.com:443", true, "", "", false, "", "example.com:443"});
}

TEST(ParseRequestTarget, RejectsWhatCannotBeParsed) {
    struct Case {
        std::string_view target;
        bool isConnect;
    };
    for (const auto& c : {
             // A malformed escape fails in the path or authority even with a query after it,
             // though not inside the query. Control bytes fail anywhere, the query included: tab,
             // CR LF, DEL and NUL.
             Case{"", false},
             Case{"", true},
             Case{"foo", false},
             Case{"example.com:443", false},
             Case{"http:opaque", false},
             Case{"http:/one-slash", false},
             Case{"1http://h/", false},
             Case{"://h/", false},
             Case{"*x", false},
             Case{"**", false},
             Case{"?q", false},
             Case{"/%zz", false},
             Case{"/a%", false},
             Case{"/a%2", false},
             Case{"/a%2?q", false},
             Case{"http://h/%g1", false},
             Case{"http://h%zz/", false},
             Case{"http://h%4/", false},
             Case{"/a\x01", false},
             Case{"/a\tb", false},
             Case{"/a?\x1f", false},
             Case{"/a\x7f", false},
             Case{"/a\r\n", false},
             Case{std::string_view("/a\0b", 4), false},
             Case{"host\x01:1", true},
         }) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(parseRequestTarget(c.target, c.isConnect), std::nullopt);
    }
}

}  // namespace
}  // namespace frontserver::http
