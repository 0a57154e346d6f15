// The road of a request through the whole system: which requests reach the probe, which the
// trailing-slash redirect and which the single-page fallback, and what each of them answers.

#include <gtest/gtest.h>

#include <string>

#include "wire/system_fixture.h"

namespace frontserver::testing {
namespace {

class SystemRoad : public SystemTest {
protected:
    SystemRoad() { file("assets/dist/js/app.js", kModule); }
    static constexpr std::string_view kModule = "export const answer = 42;\n";
};

// Only a GET whose decoded path is exactly /ping reaches the probe; whatever else a request
// carries changes nothing in its reply.
TEST_F(SystemRoad, TheProbeIgnoresEverythingButTheRoute) {
    const std::string cases[] = {
        request("GET", "/ping", "Range: bytes=0-1\r\n"),
        request("GET", "/ping", "If-None-Match: *\r\n"),
        request("GET", "/ping", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"),
        request("GET", "/ping",
                "If-Match: \"nope\"\r\nIf-Unmodified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n"),
        request("GET", "/ping", "Accept: text/html\r\n"),
        request("GET", "/ping", "Cookie: vyl-sys=anything; acc-log=else\r\n"),
        requestWithBody("GET", "/ping", "0123456789"),
    };
    for (const auto& raw : cases) {
        SCOPED_TRACE(raw);
        const auto got = exchange(raw, false);
        EXPECT_EQ(got.answer, probe());
        EXPECT_FALSE(got.closed);
    }
}

TEST_F(SystemRoad, ABodyTooLargeToDropOrAnUnmetContinueClosesAfterTheProbe) {
    struct Case {
        std::string why, raw;
    };
    const Case cases[] = {
        {"declared body of 256 KiB", request("GET", "/ping", "Content-Length: 262144\r\n")},
        {"100-continue never sent",
         request("GET", "/ping", "Expect: 100-continue\r\nContent-Length: 5\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto got = exchange(c.raw, true);
        EXPECT_EQ(got.answer, probe("HTTP/1.1", "Connection: close\r\n"));
        EXPECT_TRUE(got.closed);
    }
}

// Every other method, every other spelling of the path and every request the redirect does
// not take gets the index page from the fallback, never the probe.
TEST_F(SystemRoad, EverythingElseOnTheProbePathGetsTheIndexPage) {
    struct Case {
        std::string raw;
        bool head;
    };
    const Case cases[] = {
        {requestWithBody("POST", "/ping", "abc"), false},
        {request("DELETE", "/ping"), false},
        {request("OPTIONS", "/ping"), false},
        {requestWithBody("PUT", "/ping/", ""), false},
        {request("get", "/ping"), false},
        {request("GET", "/PING"), false},
        {request("GET", "//ping"), false},
        {request("GET", "/ping//"), false},
        {request("GET", "/./ping"), false},
        {request("CONNECT", "/ping/"), false},
        {request("GET", "http://h/app/settings"), false},
        {request("GET", "http://h"), false},
        {request("GET", "*"), false},
        {request("HEAD", "/ping/"), true},
        {request("HEAD", "/app/settings"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto got = exchange(c.raw, false, c.head);
        EXPECT_EQ(got.answer, indexPage("HTTP/1.1", "", c.head));
        EXPECT_FALSE(got.closed);
    }
}

TEST_F(SystemRoad, TheProbeAnswersAbsoluteTargetsAndHttp2PrefaceGetsTheIndexPage) {
    EXPECT_EQ(exchange(request("GET", "http://h/ping?x=1"), false).answer, probe());
    // The HTTP/2 preface is no HTTP/1 request the server can keep serving.
    const auto preface = exchange("PRI * HTTP/2.0\r\n\r\n", true);
    EXPECT_EQ(preface.answer, indexPage("HTTP/1.1", "Connection: close\r\n"));
    EXPECT_TRUE(preface.closed);
}

TEST_F(SystemRoad, TheRedirectKeepsTheSchemeAndHostOfAnAbsoluteTargetAndTheRequestsVersion) {
    const auto absolute = exchange(request("GET", "http://h/ping/?a=1"), false);
    EXPECT_EQ(absolute.answer,
              "HTTP/1.1 301 Moved Permanently\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Location: http://h/ping?a=1\r\n"
              "Date: <date>\r\n"
              "Content-Length: 52\r\n"
              "\r\n"
              "<a href=\"http://h/ping?a=1\">Moved Permanently</a>.\n\n");
    const auto old = exchange(request("GET", "/ping/", "", "HTTP/1.0"), true);
    EXPECT_EQ(old.answer,
              "HTTP/1.0 301 Moved Permanently\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Location: /ping\r\n"
              "Date: <date>\r\n"
              "Content-Length: 40\r\n"
              "\r\n"
              "<a href=\"/ping\">Moved Permanently</a>.\n\n");
    EXPECT_TRUE(old.closed);
}

// A target whose last segment has an extension names a file by its literal, cleaned name:
// found, it is served; missing, it is 404 and never the index page.
TEST_F(SystemRoad, AssetsAreLookedUpByTheirCleanedLiteralNames) {
    const std::string module =
        "HTTP/1.1 200 OK\r\n"
        "Accept-Ranges: bytes\r\n"
        "Content-Length: " +
        std::to_string(kModule.size()) +
        "\r\n"
        "Content-Type: text/javascript; charset=utf-8\r\n" +
        std::string(kLastModified) + "Date: <date>\r\n\r\n" + std::string(kModule);
    struct Case {
        std::string target, expected;
    };
    const Case cases[] = {
        {"/js/app.js", module},
        {"/js//app.js", module},
        {"/./js/./app.js", module},
        {"//js/app.js", module},
        // Escapes are part of the name as sent, not decoded.
        {"/j%73/app.js", notFound()},
        {"/js/missing.js", notFound()},
        {"/app/settings.json", notFound()},
        {"/x.", notFound()},
        {"/.well-known", notFound()},
        // An absolute target is looked up with its scheme and host in the name.
        {"http://h/js/app.js", notFound()},
        {"http://h.com", notFound()},
        // A dot in a directory of the path is no extension.
        {"/app/v1.2/", indexPage()},
        {"/app/v1.2/settings", indexPage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(exchange(request("GET", c.target), false).answer, c.expected);
    }
}

}  // namespace
}  // namespace frontserver::testing
