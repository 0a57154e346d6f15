// What the server does with a connection: keeping or closing it, pipelined requests, request
// bodies it drops, clients that go away, its log lines and its descriptors.

// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http/standard_log.h"
#include "support/wire.h"
#include "wire/server_test_handler.h"

namespace frontserver::testing {
namespace {

using namespace std::chrono_literals;

const std::string kHello =
    "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nhello";
const std::string kHelloClosing =
    "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nhello";

class ServerConnection : public ::testing::Test {
protected:
    TestServer server_{serverTestHandler};
};

TEST_F(ServerConnection, KeepsOrClosesByVersionAndConnectionHeader) {
    struct Case {
        std::string_view request;
        std::string answer;
        bool closes;
    };
    const std::string http10 =
        "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n";
    const Case cases[] = {
        {"GET /hello HTTP/1.1\r\nHost: h\r\n\r\n", kHello, false},
        {"GET /hello HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive, Close\r\n\r\n", kHelloClosing,
         true},
        {"GET /hello HTTP/1.0\r\n\r\n", http10 + "\r\nhello", true},
        {"GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         http10 + "Connection: keep-alive\r\n\r\nhello", false},
        {"HEAD /writes/3000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: keep-alive\r\n\r\n",
         false},
        {"GET /close-header HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 2\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nok",
         true},
        // A body shorter than its declared length leaves the client out of step.
        {"GET /declared/10/4 HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: <date>\r\nContent-Type: text/plain; "
         "charset=utf-8\r\n\r\nabcd",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Client client(server_.port());
        client.send(c.request);
        EXPECT_EQ(maskDate(client.readResponse(c.request.starts_with("HEAD"))), c.answer);
        EXPECT_EQ(client.closedByPeer(c.closes ? 2000ms : 150ms), c.closes);
    }
}

TEST_F(ServerConnection, AnswersPipelinedRequestsInOrder) {
    Client client(server_.port());
    client.send(
        "GET /hello HTTP/1.1\r\nHost: h\r\n\r\nGET /json HTTP/1.1\r\nHost: h\r\n\r\n"
        "GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(maskDate(client.readAll()),
              kHello +
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                  "Date: <date>\r\nContent-Length: 17\r\n\r\n{\"message\":\"jyr\"}" +
                  kHelloClosing);
}

// Answers to pipelined requests may leave together, but every one goes out before the
// connection waits for anything: a client that reads its answers before it sends the rest of a
// request must get them. One worker serves two clients here, so an answer left behind while its
// connection waited would reach the other client, or nobody.
TEST(ServerPipelining, SendsEveryAnswerBeforeWaitingForMore) {
    TestServer server(serverTestHandler, 1);
    const std::string hello = "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string closing = "GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const std::string json =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Date: <date>\r\nContent-Length: 17\r\n\r\n{\"message\":\"jyr\"}";
    struct Case {
        std::string name;
        std::string last;    // sent right behind three GETs
        bool halfClose;      // the client stops sending after that
        std::string before;  // what the last request is answered before the client sends more
        std::string rest;    // then sent
        std::string after;   // and what is answered to the end of the connection
    };
    const Case cases[] = {
        {"a body still to come", "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab",
         false, "", "cd" + closing, kHello + kHelloClosing},
        {"an interim answer, then the body",
         "OPTIONS * HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
         false, "HTTP/1.1 100 Continue\r\n\r\n", "ab" + closing,
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n" + kHelloClosing},
        {"the rest of a head", "GET /hel", false, "", "lo HTTP/1.1\r\nHost: h\r\n\r\n" + closing,
         kHello + kHelloClosing},
        {"a malformed head", "\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n", false, "", "",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request"},
        {"a failing handler", "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n", false, "", "", ""},
        {"a client that stopped sending", "", true, "", "", ""},
    };
    // The failing handler's report goes here rather than into the test's output.
    CaptureDescriptor capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.port());
        client.send(hello + hello + hello + c.last);
        if (c.halfClose) client.shutdownWrite();
        std::string first;
        for (int i = 0; i < 3; ++i) first += maskDate(client.readResponse(false, 2s));
        EXPECT_EQ(first, kHello + kHello + kHello);
        if (!c.before.empty()) {
            EXPECT_EQ(maskDate(client.readResponse(false, 2s)), c.before);
        }

        Client other(server.port());
        other.send("GET /json HTTP/1.1\r\nHost: h\r\n\r\nGET /json HTTP/1.1\r\nHost: h\r\n\r\n" +
                   closing);
        EXPECT_EQ(maskDate(other.readAll()), json + json + kHelloClosing);

        if (!c.rest.empty()) client.send(c.rest);
        // The failing handler's stack is symbolised first, which takes seconds under
        // ThreadSanitizer.
        EXPECT_EQ(maskDate(client.readAll(60s)), c.after);
        EXPECT_TRUE(client.closedByPeer(2s));
    }
}

TEST_F(ServerConnection, ServesTheSameConnectionAgainAndAgain) {
    Client client(server_.port());
    for (int i = 0; i < 50; ++i) {
        client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_EQ(maskDate(client.readResponse()), kHello) << i;
    }
}

TEST_F(ServerConnection, DropsASmallUnreadBodyAndKeepsTheConnection) {
    struct Case {
        std::string name;
        std::string request;
    };
    const Case cases[] = {
        {"length", "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" +
                       std::string(1000, 'b')},
        {"chunked",
         "POST /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n400;x=y\r\n" +
             std::string(1024, 'c') + "\r\n0\r\nTrailer: t\r\n\r\n"},
        // Just under the limit.
        {"largest", "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 262143\r\n\r\n" +
                        std::string(262143, 'd')},
        // Old clients end a POST body with a CR LF that is not part of it.
        {"stray line end", "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server_.port());
        client.send(c.request);
        EXPECT_EQ(maskDate(client.readResponse()), kHello);
        client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(maskDate(client.readResponse()), kHello);
    }
}

TEST_F(ServerConnection, ClosesAfterABodyTooLargeOrBrokenToDrop) {
    struct Case {
        std::string name;
        std::string request;
    };
    const Case cases[] = {
        {"declared large", "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 262144\r\n\r\n"},
        {"chunked past the limit",
         "POST /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n40001\r\n" +
             std::string(262145, 'e') + "\r\n0\r\n\r\n"},
        {"broken chunks",
         "POST /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        // Framing a proxy in front could read differently: each request is followed by one
        // that the server must never reach.
        {"length and chunks",
         "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"size line ended by a bare LF",
         "POST /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\nabc\r\n0\r\n\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"bare CR in a chunk extension",
         "POST /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3;x\ry\r\nabc\r\n0\r\n\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"trailer ended by a bare LF",
         "POST /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\nT: t\n\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"cut short", "POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server_.port());
        client.send(c.request);
        if (c.name == "cut short") client.shutdownWrite();
        EXPECT_EQ(maskDate(client.readResponse()), kHelloClosing);
        EXPECT_TRUE(client.closedByPeer(2000ms));
        EXPECT_EQ(client.readAll(100ms), "") << "nothing is answered after the closing answer";
    }
}

TEST_F(ServerConnection, TreatsALineEndBeforeARequestAsMalformedUnlessAfterAPost) {
    Client client(server_.port());
    client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(maskDate(client.readAll()),
              kHello +
                  "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                  "Connection: close\r\n\r\n400 Bad Request");
}

// Answers "hello", after a pause for /slow: a pause keeps a one-worker server from reading.
void helloAfterPause(http::ResponseWriter& w, const http::Request& r) {
    if (r.path == "/slow") std::this_thread::sleep_for(100ms);
    (void)w.write("hello");
}

// A client that sends its last request and then closes its sending side (as `nc -N` does)
// waits for the answer and then for the server to close. When the close arrives together with
// the request, nothing announces it again after the request is read; the server must see it
// anyway, on a fresh connection as on one that has already served requests.
TEST(ServerHalfClose, ClosesAfterAnsweringAClientThatStoppedSending) {
    TestServer server(helloAfterPause, 1);
    for (const int earlierRequests : {0, 1, 2}) {
        SCOPED_TRACE(earlierRequests);
        Client client(server.port());
        for (int i = 0; i < earlierRequests; ++i) {
            client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
            ASSERT_EQ(maskDate(client.readResponse()), kHello);
        }
        // While the only worker pauses, the request and the close arrive together.
        Client busy(server.port());
        busy.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
        std::this_thread::sleep_for(30ms);
        client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
        client.shutdownWrite();
        EXPECT_EQ(maskDate(busy.readResponse()), kHello);
        EXPECT_EQ(maskDate(client.readResponse()), kHello);
        EXPECT_TRUE(client.closedByPeer(2s));
    }
}

TEST_F(ServerConnection, KeepsServingWhenClientsLeaveMidway) {
    {
        Client leaves(server_.port());
        leaves.send("GET /hello HT");
    }
    {
        // Leaves while a large answer is on its way.
        Client leaves(server_.port());
        leaves.send("GET /writes/8000000 HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    {
        Client resets(server_.port());
        linger hard{1, 0};
        ::setsockopt(resets.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        resets.send("GET /hello HTTP/1.1\r\nHost:");
    }
    EXPECT_EQ(maskDate(roundTrip(server_.port(), "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n")),
              kHello);
}

TEST_F(ServerConnection, WarnsAboutSemicolonsInTheQueryAfterTheHandler) {
    CaptureDescriptor capture;
    EXPECT_NE(roundTrip(server_.port(), "GET /echo?a=1;b=2 HTTP/1.1\r\nHost: h\r\n\r\n")
                  .find("\r\n\r\nmethod=GET\ntarget=/echo?a=1;b=2\npath=/echo\nquery=a=1;b=2\n"),
              std::string::npos)
        << "the query reaches the handler unchanged";
    (void)roundTrip(server_.port(), "GET /hello?a=1&b=2 HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::regex line(
        R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: URL query contains semicolon, which is no )"
        R"(longer a supported separator; parts of the query may be stripped when parsed; see )"
        R"(https://url\.spec\.whatwg\.org/#urlencoded-parsing\n$)");
    EXPECT_TRUE(std::regex_match(capture.text(), line)) << capture.text();
}

TEST_F(ServerConnection, LogsAFailingHandlerAndDropsOnlyItsConnection) {
    CaptureDescriptor capture;
    Client client(server_.port());
    client.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
    // The log entry symbolises the stack first, which takes seconds under ThreadSanitizer.
    EXPECT_EQ(client.readAll(std::chrono::seconds(60)), "");
    const std::string log = capture.text();
    const std::regex head(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: panic serving )"
                          R"(127\.0\.0\.1:\d+: boom\n)");
    EXPECT_TRUE(std::regex_search(log, head)) << log;
    EXPECT_GT(log.size(), 100u) << "a stack trace follows";
    EXPECT_LE(log.size(), 65536u + 200u);
    EXPECT_EQ(maskDate(roundTrip(server_.port(), "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n")),
              kHello);
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The server's end of the client's connection: the in-process server holds it as a descriptor
// of this process whose peer is the client's address.
int serverEndOf(const Client& client, std::uint16_t serverPort) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage peer{}, self{};
        socklen_t peerLength = sizeof peer, selfLength = sizeof self;
        if (fd == client.fd() ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0)
            continue;
        if (portOf(peer) == portOf(local) && portOf(self) == serverPort) return fd;
    }
    return -1;
}

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
    return value;
}

// Small answers leave at once, without waiting for Nagle's algorithm, and a peer that vanished
// without a word is found by keep-alive probes after 15 s of silence.
TEST_F(ServerConnection, SendsWithoutDelayAndProbesIdlePeers) {
    Client client(server_.port());
    client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(maskDate(client.readResponse()), kHello);
    const int fd = serverEndOf(client, server_.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(ServerLifetime, StopClosesEveryConnectionAndLeaksNoDescriptor) {
    const std::size_t before = openDescriptors();
    {
        auto server = std::make_unique<TestServer>(serverTestHandler, 3);
        Client idle(server->port());
        idle.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(maskDate(idle.readResponse()), kHello);
        Client halfway(server->port());
        halfway.send("GET /hello HTTP/1.1\r\n");
        for (int i = 0; i < 20; ++i) {
            (void)roundTrip(server->port(), "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
        }
        TempDir dir;
        dir.write("f", "file body");
        EXPECT_NE(roundTrip(server->port(), "GET /file/0/9?" + (dir.path() / "f").string() +
                                                " HTTP/1.1\r\nHost: h\r\n\r\n")
                      .find("\r\n\r\nfile body"),
                  std::string::npos);
        server.reset();
        EXPECT_TRUE(idle.closedByPeer());
        EXPECT_TRUE(halfway.closedByPeer());
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ServerLifetime, ReportsAPortInUse) {
    TestServer first(serverTestHandler, 1);
    server::HttpServer second(serverTestHandler);
    const std::string address = "127.0.0.1:" + std::to_string(first.port());
    EXPECT_EQ(second.listen(address), "listen tcp " + address + ": bind: Address already in use");
}

TEST(ServerLifetime, RetriesAcceptWhenOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own, which this test takes "
                    "away from the whole process";
#endif
    TestServer server(serverTestHandler, 1);
    CaptureDescriptor capture;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor number below the limit is taken but one, which the client takes: the
    // server then has none left to accept with.
    const int placeholder = ::dup(2);
    ASSERT_GE(placeholder, 0);
    int firstFree = 0;
    while (::fcntl(firstFree, F_GETFD) != -1) ++firstFree;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(firstFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    ::close(placeholder);
    Client client(server.port());
    client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(60ms);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(maskDate(client.readResponse()), kHello);
    const std::string log = capture.text();
    const std::regex first(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: Too many )"
                           R"(open files; retrying in 5ms\n)");
    EXPECT_TRUE(std::regex_search(log, first)) << log;
    EXPECT_NE(log.find("; retrying in 10ms\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace frontserver::testing
