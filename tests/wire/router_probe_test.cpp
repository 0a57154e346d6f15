/*
 * Puts the router exactly as buildRouter makes it behind a loopback TestServer and checks byte for
 * byte its answers to GET /ping and to the trailing-slash forms of that path. probeReply assembles
 * each expected answer from the protocol version, a fixed head, an optional Connection line and
 * the body, so cases differ only in those parts. Comparisons go through maskDate, which replaces
 * the Date value with <date>. The raw sizes are also checked, so a change in length cannot hide
 * behind the mask.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "support/wire.h"

namespace frontserver::app {
namespace {

using frontserver::testing::Client;
using frontserver::testing::maskDate;
using frontserver::testing::TestServer;

// The router exactly as the executable builds it, behind a real server on a loopback port.
class ProbeWireTest : public ::testing::Test {
protected:
    // Declared before server_, so the router is built before the server's handler can reach it
    // through this.
    router::Router routes_ = buildRouter();
    TestServer server_{
        [this](http::ResponseWriter& w, const http::Request& r) { routes_.serveRequest(w, r); }};
};

// Holds no version, so one head serves both HTTP/1.0 and HTTP/1.1 answers. It ends on a header
// line so that a Connection line can follow it.
constexpr std::string_view kProbeHead =
    "200 OK\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Date: <date>\r\n"
    "Content-Length: 17\r\n";
// Starts with the blank line that ends the head; the JSON object is 17 bytes, which matches
// Content-Length.
constexpr std::string_view kProbeBody = "\r\n{\"message\":\"jyr\"}";

// For example, probeReply("HTTP/1.1", "Connection: close\r\n") gives the status line, the three
// headers, Connection: close, the blank line and the JSON body.
std::string probeReply(std::string_view version, std::string_view connection = "") {
    return std::string(version) + " " + std::string(kProbeHead) + std::string(connection) +
           std::string(kProbeBody);
}

TEST_F(ProbeWireTest, AnswersGetPingWithTheCompactJsonObject) {
    struct Case {
        std::string_view name, request, expected;
        std::size_t size;
        bool closes;
    };
    const std::string keepAlive11 = probeReply("HTTP/1.1");
    const std::string close11 = probeReply("HTTP/1.1", "Connection: close\r\n");
    const std::string close10 = probeReply("HTTP/1.0");
    const std::string keepAlive10 = probeReply("HTTP/1.0", "Connection: keep-alive\r\n");
    // "%69" decodes to "i", so /p%69ng routes to /ping, and the Connection token matches without
    // regard to case. Masked, a plain reply is 117 bytes; 140 adds 23 because a real 29-character
    // date replaces the six-character "<date>". The closing and keep-alive cases add the 19 and 24
    // bytes of their Connection lines.
    const std::vector<Case> cases = {
        {"HTTP/1.1", "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n", keepAlive11, 140, false},
        {"any query", "GET /ping?x=1&y HTTP/1.1\r\nHost: t\r\n\r\n", keepAlive11, 140, false},
        {"escaped path", "GET /p%69ng HTTP/1.1\r\nHost: t\r\n\r\n", keepAlive11, 140, false},
        {"close", "GET /ping HTTP/1.1\r\nHost: t\r\nConnection: Close\r\n\r\n", close11, 159, true},
        {"HTTP/1.0", "GET /ping HTTP/1.0\r\n\r\n", close10, 140, true},
        {"HTTP/1.0 keep-alive", "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", keepAlive10,
         164, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server_.port());
        client.send(c.request);
        const std::string response = client.readResponse();
        EXPECT_EQ(response.size(), c.size);
        EXPECT_EQ(maskDate(response), c.expected);
        // A peer that should close gets 2 s to do it; one that should stay open is only watched
        // for 200 ms.
        EXPECT_EQ(client.closedByPeer(std::chrono::milliseconds(c.closes ? 2000 : 200)), c.closes);
    }
}

TEST_F(ProbeWireTest, AnswersProbesOneAfterAnotherOnOneConnection) {
    Client client(server_.port());
    // Both requests arrive in one write, and each must be answered in order. A third request
    // afterwards shows the connection is still open.
    client.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\nGET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), probeReply("HTTP/1.1"));
    EXPECT_EQ(maskDate(client.readResponse()), probeReply("HTTP/1.1"));
    client.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), probeReply("HTTP/1.1"));
}

TEST_F(ProbeWireTest, RedirectsTheProbePathWithATrailingSlash) {
    struct Case {
        std::string_view target, location, body;
    };
    // The slash is dropped and the query is kept as sent, even when it is empty. In the HTML body,
    // "&" becomes "&amp;". An encoded "%2F" redirects like a literal slash. The Location carries
    // no /api, even though X-Forwarded-Prefix names one.
    for (const auto& c : {
             Case{"/ping/", "/ping", "<a href=\"/ping\">Moved Permanently</a>.\n\n"},
             Case{"/ping/?a=1&b=2", "/ping?a=1&b=2",
                  "<a href=\"/ping?a=1&amp;b=2\">Moved Permanently</a>.\n\n"},
             Case{"/ping%2F", "/ping", "<a href=\"/ping\">Moved Permanently</a>.\n\n"},
             Case{"/ping/?", "/ping?", "<a href=\"/ping?\">Moved Permanently</a>.\n\n"},
         }) {
        SCOPED_TRACE(c.target);
        Client client(server_.port());
        client.send("GET " + std::string(c.target) +
                    " HTTP/1.1\r\nHost: t\r\nX-Forwarded-Prefix: /api\r\n\r\n");
        EXPECT_EQ(maskDate(client.readResponse()),
                  "HTTP/1.1 301 Moved Permanently\r\n"
                  "Content-Type: text/html; charset=utf-8\r\n"
                  "Location: " +
                      std::string(c.location) +
                      "\r\n"
                      "Date: <date>\r\n"
                      "Content-Length: " +
                      std::to_string(c.body.size()) +
                      "\r\n"
                      "\r\n" +
                      std::string(c.body));
    }
}

TEST_F(ProbeWireTest, TheRedirectBodiesHaveTheirKnownSizes) {
    Client client(server_.port());
    client.send(
        "GET /ping/ HTTP/1.1\r\nHost: t\r\n\r\nGET /ping/?a=1&b=2 HTTP/1.1\r\nHost: t\r\n\r\n");
    // The two answers are unmasked and pipelined. The 40 bytes are the anchor for /ping plus
    // "Moved Permanently</a>.\n\n"; the query "?a=1&amp;b=2" adds 12, giving 52.
    EXPECT_NE(client.readResponse().find("\r\nContent-Length: 40\r\n"), std::string::npos);
    EXPECT_NE(client.readResponse().find("\r\nContent-Length: 52\r\n"), std::string::npos);
}

}  // namespace
}  // namespace frontserver::app
