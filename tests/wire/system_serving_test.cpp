// The server in front of the whole system: the answers it gives without the application, its
// warnings on standard error, the interfaces it listens on and many clients at once.

// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "wire/system_fixture.h"

namespace frontserver::testing {
namespace {

using SystemServing = SystemTest;

std::string ownAnswer(std::string_view statusLine, std::string_view body) {
    return "HTTP/1.1 " + std::string(statusLine) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
           std::string(body);
}

// Heads the server refuses never reach the application, which then goes on serving.
TEST_F(SystemServing, TheServerAnswersBadHeadsAndExpectationsItself) {
    struct Case {
        std::string why, raw, expected;
    };
    const std::string tooLarge =
        "GET /ping HTTP/1.1\r\nHost: t\r\nX-Fill: " + std::string(1052672, 'f') + "\r\n\r\n";
    const Case cases[] = {
        {"no Host", "GET /ping HTTP/1.1\r\n\r\n",
         ownAnswer("400 Bad Request: missing required Host header",
                   "400 Bad Request: missing required Host header")},
        {"two Host headers", "GET /ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
         ownAnswer("400 Bad Request", "400 Bad Request")},
        {"head too large", tooLarge,
         ownAnswer("431 Request Header Fields Too Large", "431 Request Header Fields Too Large")},
        {"unknown coding",
         "POST /app/settings HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
         ownAnswer("501 Not Implemented", "Unsupported transfer encoding")},
        {"HTTP/2.0 line", "GET /ping HTTP/2.0\r\nHost: t\r\n\r\n",
         ownAnswer("505 HTTP Version Not Supported: unsupported protocol version",
                   "505 HTTP Version Not Supported: unsupported protocol version")},
        {"unknown expectation", "GET /ping HTTP/1.1\r\nHost: t\r\nExpect: 200-ok\r\n\r\n",
         "HTTP/1.1 417 Expectation Failed\r\n"
         "Connection: close\r\n"
         "Date: <date>\r\n"
         "Content-Length: 0\r\n"
         "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Client client(port());
        client.send(c.raw);
        EXPECT_EQ(maskDate(client.readAll()), c.expected);
    }
    // OPTIONS * is the server's too; the connection serves on.
    const auto options = exchange(request("OPTIONS", "*"), false);
    EXPECT_EQ(options.answer, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_FALSE(options.closed);
}

// One warning after each answer to a request whose query holds ";", whichever part of the
// system answered it; the answers themselves do not change. Nothing else is written, and
// standard output stays empty.
TEST_F(SystemServing, ASemicolonInTheQueryIsWarnedAboutOncePerRequest) {
    (void)port();  // the server's start-up is not what is measured
    CaptureDescriptor standardOutput(1);
    CaptureDescriptor standardError(2);
    struct Case {
        std::string target, expected;
    };
    const Case cases[] = {
        {"/ping?a=1;b=2", probe()},
        {"/app/settings?a;b", indexPage()},
        {"/gone.js?v;1", notFound()},
        {"/ping/?;",
         "HTTP/1.1 301 Moved Permanently\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Location: /ping?;\r\n"
         "Date: <date>\r\n"
         "Content-Length: 42\r\n"
         "\r\n"
         "<a href=\"/ping?;\">Moved Permanently</a>.\n\n"},
        // A semicolon outside the query is no query parameter separator.
        {"/a;b", indexPage()},
    };
    Client client(port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        client.send(request("GET", c.target));
        EXPECT_EQ(maskDate(client.readResponse()), c.expected);
    }
    const std::string warning =
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: URL query contains semicolon, which is no )"
        R"(longer a supported separator; parts of the query may be stripped when parsed; see )"
        R"(\S+\n)";
    const std::string log = standardError.text();
    EXPECT_TRUE(std::regex_match(log, std::regex("(" + warning + "){4}"))) << log;
    EXPECT_EQ(standardOutput.text(), "");
}

// An empty host listens on every interface, IPv4 and IPv6 alike.
TEST(SystemListening, AnEmptyHostServesIpv4AndIpv6Clients) {
    TempDir dir;
    dir.write("assets/dist/index.html", "<p>x</p>");
    ScopedWorkingDirectory cwd(dir.path());
    const router::Router routes = app::buildRouter();
    server::HttpServer server(
        [&routes](http::ResponseWriter& w, const http::Request& r) { routes.serveRequest(w, r); },
        server::ServerOptions{2});
    ASSERT_EQ(server.listen(":0"), std::nullopt);
    std::thread serving([&server] { (void)server.serve(); });

    const std::string probeRequest = "GET /ping HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(roundTrip(server.port(), probeRequest).ends_with("{\"message\":\"jyr\"}"));

    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    loopback.sin6_port = htons(server.port());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0) {
        ASSERT_EQ(::send(fd, probeRequest.data(), probeRequest.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(probeRequest.size()));
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
        EXPECT_TRUE(answer.ends_with("{\"message\":\"jyr\"}")) << answer;
    } else {
        ADD_FAILURE() << "no IPv6 connection to a server listening on every interface";
    }
    ::close(fd);
    server.stop();
    serving.join();
}

// A client that goes away while a large file is on its way costs only its own connection.
TEST_F(SystemServing, AClientLeavingDuringAFileLeavesTheServerServing) {
    const std::string content(8 * 1024 * 1024, 'v');
    file("assets/dist/video.webm", content);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        Client leaving(port());
        leaving.send(request("GET", "/video.webm"));
        char some[1024];
        ASSERT_GT(::recv(leaving.fd(), some, sizeof some, 0), 0);
        if (reset) {
            linger hard{1, 0};
            ::setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
    }
    const auto whole = exchange(request("GET", "/video.webm"), false);
    EXPECT_EQ(statusOf(whole.answer), 200);
    EXPECT_EQ(bodyOf(whole.answer), content);
    EXPECT_FALSE(whole.closed);
}

// Large answers on one worker take turns; each still arrives whole and in order.
TEST_F(SystemServing, LargeFilesSentAtOnceEachArriveWhole) {
    std::string content(7 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    file("assets/dist/video.webm", content);
    const std::uint16_t serverPort = port();  // starts the server before the clients
    std::vector<std::string> answers(3);
    std::vector<std::thread> clients;
    for (auto& answer : answers) {
        clients.emplace_back(
            [&] { answer = roundTrip(serverPort, request("GET", "/video.webm")); });
    }
    for (auto& client : clients) client.join();
    for (const auto& answer : answers) {
        EXPECT_EQ(statusOf(answer), 200);
        EXPECT_TRUE(bodyOf(answer) == content) << "body of " << bodyOf(answer).size() << " bytes";
    }
}

// Many clients at once, each with several requests on its connection, get exactly the answers
// one client alone gets.
TEST_F(SystemServing, ConcurrentClientsGetTheSameAnswersAsOne) {
    file("assets/dist/few.d%2F/a.js", "a");
    touch("assets/dist/few.d%2F");
    const std::vector<std::string> targets = {"/ping",       "/app/settings", "/app.js",
                                              "/gone.js",    "/few.d%2F",     "/ping/",
                                              "/index.html", "/a/../b"};
    std::vector<std::string> expected;
    std::string all;
    for (const auto& target : targets) {
        expected.push_back(maskDate(roundTrip(port(), request("GET", target))));
        all += request("GET", target);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                Client client(port());
                client.send(all);
                for (const auto& want : expected) {
                    if (maskDate(client.readResponse()) != want) ++mismatches;
                }
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace frontserver::testing
