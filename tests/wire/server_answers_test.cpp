// The answers the server gives by itself: rejected heads, expectations, OPTIONS * and the
// HTTP/2 preface.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "server/detail/request_parser.h"
#include "support/wire.h"
#include "wire/server_test_handler.h"

namespace frontserver::testing {
namespace {

using namespace std::chrono_literals;

// Shapes an answer the server writes by itself when it refuses a head: status line, text/plain,
// Connection: close, and neither Date nor Content-Length, so the body runs until the close. For
// example, rejected("400 Bad Request", "400 Bad Request") gives kBadRequest.
std::string rejected(std::string_view statusAndReason, std::string_view body) {
    return "HTTP/1.1 " + std::string(statusAndReason) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
           std::string(body);
}

// Used for refusals whose status line carries no reason after the code.
const std::string kBadRequest = rejected("400 Bad Request", "400 Bad Request");

// A server whose handler counts the requests that reach it.
class ServerAnswers : public ::testing::Test {
protected:
    ServerAnswers()
        : server_([this](http::ResponseWriter& w, const http::Request& r) {
              // Counts before delegating, so a test can prove whether any request got past the
              // server's own checks.
              ++handled_;
              serverTestHandler(w, r);
          }) {}

    // The server must still serve a normal request on a new connection.
    void expectStillServing() {
        // Opens a fresh connection, since the tested connection may have been closed.
        EXPECT_EQ(maskDate(roundTrip(server_.port(), "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n")),
                  "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\nContent-Type: "
                  "text/plain; charset=utf-8\r\n\r\nhello");
    }

    // Atomic because the test reads the count while the server calls the handler.
    std::atomic<int> handled_{0};
    TestServer server_;
};

TEST_F(ServerAnswers, RejectsMalformedHeadsAndCloses) {
    struct Case {
        std::string_view request;
        std::string answer;
    };
    // Some refusals name the fault in both the status line and the body. The 501 differs, with a
    // body unlike its status text. PRI with headers is treated as an unsupported version, not as
    // the preface. The last two cases are a head that never ends, because the client stops
    // sending, and a line end sent before the request line.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", rejected("400 Bad Request: missing required Host header",
                                            "400 Bad Request: missing required Host header")},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", rejected("400 Bad Request: malformed Host header",
                                                         "400 Bad Request: malformed Host header")},
        {"GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n",
         rejected("400 Bad Request: invalid header name", "400 Bad Request: invalid header name")},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n",
         rejected("400 Bad Request: invalid header value",
                  "400 Bad Request: invalid header value")},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
         rejected("501 Not Implemented", "Unsupported transfer encoding")},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n",
         rejected("505 HTTP Version Not Supported: unsupported protocol version",
                  "505 HTTP Version Not Supported: unsupported protocol version")},
        // Only the bare request line is the HTTP/2 preface.
        {"PRI * HTTP/2.0\r\nHost: h\r\n\r\n",
         rejected("505 HTTP Version Not Supported: unsupported protocol version",
                  "505 HTTP Version Not Supported: unsupported protocol version")},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kBadRequest},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", kBadRequest},
        {"G@T / HTTP/1.1\r\nHost: h\r\n\r\n", kBadRequest},
        {"GET / HTTP/1\r\nHost: h\r\n\r\n", kBadRequest},
        {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", kBadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nNo colon\r\n\r\n", kBadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n folded\r\n\r\n", kBadRequest},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", kBadRequest},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", kBadRequest},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         kBadRequest},
        // The client closes its sending side after the request line.
        {"GET / HTTP/1.1\r\nHost: h\r\n", kBadRequest},
        {"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", kBadRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(roundTrip(server_.port(), c.request), c.answer);
    }
    // Every case was refused before the handler.
    EXPECT_EQ(handled_, 0);
    expectStillServing();
}

TEST_F(ServerAnswers, SaysNothingToAClientThatSentNoRequest) {
    // An empty send and an immediately closed client both get nothing back.
    EXPECT_EQ(roundTrip(server_.port(), ""), "");
    { Client client(server_.port()); }  // closed at once
    expectStillServing();
}

TEST_F(ServerAnswers, LimitsTheHead) {
    const std::string start = "GET /hello HTTP/1.1\r\nHost: h\r\nX-Filler: ";
    // Builds a head of exactly size bytes. The fixed start is 40 bytes and the final line ends
    // take 4, so a size of 100 has 56 filler bytes.
    auto headOfSize = [&](std::size_t size) {
        return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
    };
    // A head exactly at the limit is served, which raises handled_ to 1.
    EXPECT_EQ(maskDate(roundTrip(server_.port(), headOfSize(server::detail::kHeadLimitBytes))),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\nContent-Type: "
              "text/plain; charset=utf-8\r\n\r\nhello");

    Client client(server_.port());
    client.send(headOfSize(server::detail::kHeadLimitBytes + 1));
    // One byte over the limit gets a 431 and never reaches the handler, so handled_ stays at 1.
    EXPECT_EQ(client.readAll(), rejected("431 Request Header Fields Too Large",
                                         "431 Request Header Fields Too Large"));
    EXPECT_EQ(handled_, 1);
    expectStillServing();
}

TEST_F(ServerAnswers, AnswersOptionsAsteriskItself) {
    // OPTIONS * is answered by the server with an empty 200; the handler is never called.
    EXPECT_EQ(maskDate(roundTrip(server_.port(), "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n")),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    // A small body is read; the connection stays.
    Client client(server_.port());
    client.send("OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nabcd");
    EXPECT_EQ(maskDate(client.readResponse()),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    // The 4-byte body was read, so the next request can follow on this connection.
    EXPECT_FALSE(client.closedByPeer(100ms));
    // A body over 4096 bytes ends the connection.
    EXPECT_EQ(maskDate(roundTrip(server_.port(),
                                 "OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" +
                                     std::string(5000, 'b'))),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    // Reading the body is what sends the interim answer.
    EXPECT_EQ(maskDate(roundTrip(server_.port(),
                                 "OPTIONS * HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                                 "Content-Length: 2\r\n\r\nab")),
              "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
              "Date: <date>\r\n\r\n");
    // None of the OPTIONS * requests reached the handler.
    EXPECT_EQ(handled_, 0);
}

TEST_F(ServerAnswers, RefusesUnknownExpectations) {
    // An Expect value other than 100-continue is refused with a 417 that closes the connection,
    // before any handler runs.
    EXPECT_EQ(
        maskDate(roundTrip(server_.port(),
                           "GET /hello HTTP/1.1\r\nHost: h\r\nExpect: the-unexpected\r\n\r\n")),
        "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
        "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(handled_, 0);
}

TEST_F(ServerAnswers, NeverSendsContinueToAHandlerThatDoesNotRead) {
    Client client(server_.port());
    // The handler answers without reading the body, so no 100 Continue is sent and the client
    // never sends the 5 bytes. The answer then closes the connection, because the body is still
    // pending. The Expect token matches without regard to case.
    client.send(
        "POST /hello HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n"
        "Content-Length: 5\r\n\r\n");
    EXPECT_EQ(maskDate(client.readAll()),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\nContent-Type: "
              "text/plain; charset=utf-8\r\nConnection: close\r\n\r\nhello");
    // Without a body there is nothing to continue, and the connection stays.
    Client bodiless(server_.port());
    bodiless.send("GET /hello HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(maskDate(bodiless.readResponse()),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\nContent-Type: "
              "text/plain; charset=utf-8\r\n\r\nhello");
    // With no body pending, the connection stays open.
    EXPECT_FALSE(bodiless.closedByPeer(100ms));
}

TEST_F(ServerAnswers, ServesTheHttp2PrefaceAsAClosingHttp11Request) {
    Client client(server_.port());
    // The bare preface, with no headers, reaches the handler as a request: handled_ becomes 1 and
    // the 404 closes the connection.
    client.send("PRI * HTTP/2.0\r\n\r\n");
    EXPECT_EQ(maskDate(client.readAll()),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Date: <date>\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
              "404 page not found\n");
    EXPECT_EQ(handled_, 1);
}

}  // namespace
}  // namespace frontserver::testing
