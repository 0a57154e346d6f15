// How the status the router presets for an unmatched request (404) meets the answers of the
// file responder behind it, and how the server then finishes those answers on the wire.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wire/system_fixture.h"

namespace frontserver::testing {
namespace {

class SystemStatus : public SystemTest {
protected:
    SystemStatus() {
        // Listed when asked for as a directory: enough entries to outgrow the server's
        // 2048-byte response buffer, and a directory that does not.
        for (int i = 0; i < 80; ++i) file(entryName(i), "x");
        touch("assets/dist/many.d%2F");
        file("assets/dist/few.d%2F/a.js", "a");
        touch("assets/dist/few.d%2F");
        file("assets/dist/big.js", std::string(3000, 'b'));
        file("assets/dist/empty.js", "");
        directory("assets/dist/media.d");
    }

    static std::string entryName(int i) {
        char name[64];
        std::snprintf(name, sizeof name, "assets/dist/many.d%%2F/entry-%03d.js", i);
        return name;
    }

    static std::string manyListing() {
        std::string out = "<pre>\n";
        for (int i = 0; i < 80; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "<a href=\"entry-%03d.js\">entry-%03d.js</a>\n", i, i);
            out += line;
        }
        return out + "</pre>\n";
    }

    static std::string listingHead(std::string_view version, std::string_view framing) {
        return std::string(version) +
               " 404 Not Found\r\n"
               "Content-Type: text/html; charset=utf-8\r\n" +
               std::string(kLastModified) + "Date: <date>\r\n" + std::string(framing) + "\r\n";
    }
};

constexpr std::string_view kSameDay = "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n";

// A client-side route is answered from index.html, with everything the file responder does
// for a file: conditional requests and ranges are judged against index.html.
TEST_F(SystemStatus, ConditionalRequestsAndRangesOnAClientRouteConcernTheIndexPage) {
    const std::string notModified =
        "HTTP/1.1 304 Not Modified\r\n" + std::string(kLastModified) + "Date: <date>\r\n\r\n";
    const std::string failed = "HTTP/1.1 412 Precondition Failed\r\n" + std::string(kLastModified) +
                               "Date: <date>\r\n"
                               "Content-Length: 0\r\n"
                               "\r\n";
    const std::string firstFive =
        "HTTP/1.1 206 Partial Content\r\n"
        "Accept-Ranges: bytes\r\n"
        "Content-Length: 5\r\n"
        "Content-Range: bytes 0-4/" +
        std::to_string(kIndexHtml.size()) +
        "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n" +
        std::string(kLastModified) + "Date: <date>\r\n\r\n" + std::string(kIndexHtml.substr(0, 5));
    const std::string beyond =
        "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
        "Content-Range: bytes */" +
        std::to_string(kIndexHtml.size()) +
        "\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n" +
        std::string(kLastModified) +
        "X-Content-Type-Options: nosniff\r\n"
        "Date: <date>\r\n"
        "Content-Length: 33\r\n"
        "\r\n"
        "invalid range: failed to overlap\n";
    struct Case {
        std::string method, headers, expected;
    };
    const Case cases[] = {
        {"GET", std::string(kSameDay), notModified},
        {"HEAD", std::string(kSameDay), notModified},
        {"POST", "Content-Length: 0\r\n" + std::string(kSameDay), indexPage()},
        {"GET", "If-None-Match: *\r\n", notModified},
        {"DELETE", "If-None-Match: *\r\n", failed},
        {"GET", "If-Match: \"v1\"\r\n", failed},
        {"GET", "If-Unmodified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n", failed},
        {"GET", "Range: bytes=0-4\r\n", firstFive},
        {"GET", "Range: bytes=0-4\r\nIf-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n", firstFive},
        {"GET", "Range: bytes=0-4\r\nIf-Range: \"v1\"\r\n", indexPage()},
        {"GET", "Range: bytes=500-\r\n", beyond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.headers);
        const auto got =
            exchange(request(c.method, "/app/settings", c.headers), false, c.method == "HEAD");
        EXPECT_EQ(got.answer, c.expected);
        EXPECT_FALSE(got.closed);
    }
    const auto parts = exchange(request("GET", "/app/settings", "Range: bytes=0-1,3-4\r\n"), false);
    EXPECT_EQ(statusOf(parts.answer), 206);
    EXPECT_TRUE(headerOf(parts.answer, "Content-Type")
                    .value_or("")
                    .starts_with("multipart/byteranges; boundary="));
}

// The listing is the one answer of the responder with no status of its own: it goes out with
// the 404 preset for an unmatched request, framed by the server like any other body.
TEST_F(SystemStatus, AListingGoesOutWith404AndIsFramedByItsSizeAndVersion) {
    const std::string few = "<pre>\n<a href=\"a.js\">a.js</a>\n</pre>\n";
    // The raw last segment, with its dot, names the directory; decoded, the escaped slash ends
    // the path in "/", so the directory is listed instead of redirected.
    const std::string_view fewTarget = "/few.d%2F";
    const std::string_view manyTarget = "/many.d%2F";
    ASSERT_GT(manyListing().size(), 2048u);

    const auto small = exchange(request("GET", fewTarget), false);
    EXPECT_EQ(
        small.answer,
        listingHead("HTTP/1.1", "Content-Length: " + std::to_string(few.size()) + "\r\n") + few);
    EXPECT_FALSE(small.closed);

    // HTTP/1.1: chunked, and the connection serves on.
    Client client(port());
    client.send(request("GET", manyTarget) + request("GET", "/ping"));
    const std::string chunked = maskDate(client.readResponse());
    const std::string head = listingHead("HTTP/1.1", "Transfer-Encoding: chunked\r\n");
    ASSERT_EQ(chunked.substr(0, head.size()), head);
    EXPECT_EQ(dechunk(std::string_view(chunked).substr(head.size())), manyListing());
    EXPECT_EQ(maskDate(client.readResponse()), probe());

    // HTTP/1.0 has no chunks: the close ends the body, also when keep-alive was asked for.
    for (const char* connection : {"", "Connection: keep-alive\r\n"}) {
        SCOPED_TRACE(connection);
        Client old(port());
        old.send(request("GET", manyTarget, connection, "HTTP/1.0"));
        EXPECT_EQ(maskDate(old.readAll()), listingHead("HTTP/1.0", "") + manyListing());
    }

    // HEAD: the same status and headers, no length the server could not know, no chunks.
    const auto headOnly = exchange(request("HEAD", manyTarget), false, true);
    EXPECT_EQ(headOnly.answer, listingHead("HTTP/1.1", ""));
    EXPECT_FALSE(headOnly.closed);
    const auto oldHead = exchange(
        request("HEAD", manyTarget, "Connection: keep-alive\r\n", "HTTP/1.0"), false, true);
    EXPECT_EQ(oldHead.answer, listingHead("HTTP/1.0", "Connection: keep-alive\r\n"));
    EXPECT_FALSE(oldHead.closed);
}

// An HTTP/1.0 client that asks for keep-alive keeps its connection for every answer with a
// length or without a body, and only then; one that does not ask always loses it.
TEST_F(SystemStatus, Http10KeepAliveFollowsTheAnswersFraming) {
    struct Case {
        std::string target, headers;
        int status;
    };
    const Case cases[] = {
        {"/big.js", "", 200},
        {"/empty.js", "", 200},
        {"/app/settings", std::string(kSameDay), 304},
        {"/big.js", "Range: bytes=0-1,5-6\r\n", 206},
        {"/gone.js", "", 404},
        {"/a/../b", "", 400},
        {"/index.html", "", 301},
        {"/media.d", "", 301},
        {"/ping", "", 200},
        {"/ping/", "", 301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers);
        const auto kept = exchange(
            request("GET", c.target, "Connection: keep-alive\r\n" + c.headers, "HTTP/1.0"), false);
        EXPECT_TRUE(kept.answer.starts_with("HTTP/1.0 " + std::to_string(c.status) + " "))
            << kept.answer;
        EXPECT_EQ(headerOf(kept.answer, "Connection"), "keep-alive");
        EXPECT_FALSE(kept.closed);

        const auto closing = exchange(request("GET", c.target, c.headers, "HTTP/1.0"), true);
        EXPECT_EQ(statusOf(closing.answer), c.status);
        EXPECT_EQ(headerOf(closing.answer, "Connection"), std::nullopt);
        EXPECT_TRUE(closing.closed);
    }
    // Repeated Connection fields make one list (RFC 7230 section 3.2.2).
    const auto split = exchange(
        request("GET", "/app.js", "Connection: x-trace\r\nConnection: Keep-Alive\r\n", "HTTP/1.0"),
        false);
    EXPECT_EQ(headerOf(split.answer, "Connection"), "keep-alive");
    EXPECT_FALSE(split.closed);
}

// Whatever the fallback answers, the router never adds its own plain "404 page not found"
// (18 bytes, text/plain without a charset) behind it or in its place.
TEST_F(SystemStatus, TheRoutersOwnNotFoundTextNeverFollowsTheFallback) {
    const std::vector<std::string> targets = {
        "/",        "/app/settings",    "/app.js",     "/gone.js", "/few.d%2F", "/many.d%2F",
        "/media.d", "/media.d/.",       "/index.html", "/a/../b",  "/empty.js", "*",
        "/x?a=/..", "http://h/app/x.js"};
    const std::vector<std::string> headers = {"", std::string(kSameDay), "Range: bytes=0-0\r\n",
                                              "If-None-Match: *\r\n", "If-Match: \"x\"\r\n"};
    for (const std::string method : {"GET", "HEAD", "POST", "DELETE"}) {
        for (const auto& target : targets) {
            for (const auto& extra : headers) {
                SCOPED_TRACE(method + " " + target + " " + extra);
                Client client(port());
                client.send(request(method, target, extra) + request("GET", "/ping"));
                const std::string answer = client.readResponse(method == "HEAD");
                EXPECT_NE(statusOf(answer), 0) << answer;
                EXPECT_EQ(answer.find("Content-Type: text/plain\r\n"), std::string::npos);
                EXPECT_FALSE(answer.ends_with("404 page not found")) << answer;
                // Nothing trails the answer: the next bytes are the next answer.
                EXPECT_EQ(maskDate(client.readResponse()), probe());
            }
        }
    }
}

}  // namespace
}  // namespace frontserver::testing
