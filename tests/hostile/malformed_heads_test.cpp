// Floods of heads the server must refuse, and heads at the size limit: every one gets its
// answer and its connection closed, and nothing of them stays behind.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile/hostile_fixture.h"
#include "server/detail/request_parser.h"

namespace frontserver::testing {
namespace {

// The limit on a request head: 1 MiB plus one read buffer.
constexpr std::size_t kHeadLimit = 1052672;
// Ties the local constant to the parser's own limit, so a change there stops the build instead of
// quietly testing the wrong sizes.
static_assert(kHeadLimit == server::detail::kHeadLimitBytes);

class MalformedHeads : public HostileTest {
protected:
    // A GET head of exactly size bytes: its target or one header value makes up the size.
    static std::string headOfSize(std::size_t size, bool longTarget) {
        // Heads padded to an exact size. With a long field the prefix is 37 bytes and the suffix
        // 4, so a size of 1052672 gets 1052631 filler bytes. The size must be at least prefix plus
        // suffix.
        const std::string prefix =
            longTarget ? "GET /" : "GET /limit HTTP/1.1\r\nHost: h\r\nX-Pad: ";
        const std::string suffix = longTarget ? " HTTP/1.1\r\nHost: h\r\n\r\n" : "\r\n\r\n";
        return prefix + std::string(size - prefix.size() - suffix.size(), 'a') + suffix;
    }

    // A head of count small header fields (Host among them).
    static std::string headOfFields(std::size_t count) {
        // Host is the first field, so the loop adds count - 1 more. A count of 3 gives Host plus
        // two "A:b" fields, and a count of 0 or 1 gives Host alone.
        std::string head = "GET /fields HTTP/1.1\r\nHost: h\r\n";
        for (std::size_t i = 1; i < count; ++i) head += "A:b\r\n";
        return head + "\r\n";
    }
};

TEST_F(MalformedHeads, EveryKindInAFloodGetsItsAnswerAndTheClose) {
    struct Case {
        std::string head;
        std::string statusLine;
    };
    // The two heads with a NUL byte are built with an explicit length, because a literal passed
    // without one ends at the NUL.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request: missing required Host header"},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version"},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request: invalid header name"},
        {std::string("GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n", 36),
         "HTTP/1.1 400 Bad Request: invalid header value"},
        {"GET / HTTP/1.1\r\nHost: h/x\r\n\r\n", "HTTP/1.1 400 Bad Request: malformed Host header"},
        {"GET /  HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {std::string("G\0T / HTTP/1.1\r\nHost: h\r\n\r\n", 27), "HTTP/1.1 400 Bad Request"},
        {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nExpect: teapot\r\n\r\n", "HTTP/1.1 417 Expectation Failed"},
    };
    // Every head of every case is sent before any answer is read, so 600 refusals (15 cases × 40
    // copies) are in flight at once.
    constexpr int kCopies = 40;
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& c : cases) {
        for (int i = 0; i < kCopies; ++i) {
            clients.push_back(std::make_unique<Client>(port()));
            clients.back()->send(c.head);
        }
    }
    // Clients were created case by case, kCopies each, so one running index walks them in the same
    // order.
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine);
        int answered = 0;
        for (int i = 0; i < kCopies; ++i, ++index) {
            const std::string response = clients[index]->readAll(5s);
            // The answer must begin with exactly this status line and be followed by the server
            // closing the connection. A correct answer left open does not count.
            if (response.starts_with(c.statusLine + "\r\n") && clients[index]->closedByPeer(1s))
                ++answered;
        }
        EXPECT_EQ(answered, kCopies);
    }
    clients.clear();
    expectServerRecovered();
}

TEST_F(MalformedHeads, RandomBytesAreRefusedOrIgnoredNeverServed) {
    // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(20240607);
    constexpr int kClients = 400;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(1, 4096)(random), '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        clients.push_back(std::make_unique<Client>(port()));
        clients.back()->send(bytes);
        // Ending the write side lets the server see the end of input. It may then close without
        // answering, so an empty response counts as a refusal.
        clients.back()->shutdownWrite();
    }
    int refused = 0;
    for (auto& client : clients) {
        const std::string response = client->readAll(5s);
        // Any answer other than nothing, 400, 505 or 501 counts against the test, a 200 above all.
        const bool refusal = response.empty() || response.starts_with("HTTP/1.1 400 ") ||
                             response.starts_with("HTTP/1.1 505 ") ||
                             response.starts_with("HTTP/1.1 501 ");
        if (refusal && client->closedByPeer(1s)) ++refused;
    }
    EXPECT_EQ(refused, kClients);
    clients.clear();
    expectServerRecovered();
}

TEST_F(MalformedHeads, HeadsJustUnderAndJustOverTheLimitInAFlood) {
    // Field pads one header value and Target pads the request target, each to a byte size. Fields
    // uses a number of tiny fields instead.
    enum class Filler { Field, Target, Fields };
    struct Case {
        std::string name;
        Filler filler;
        std::size_t size;  // bytes, or fields for Filler::Fields
        std::string statusLine;
    };
    const std::string tooLarge = "HTTP/1.1 431 Request Header Fields Too Large";
    const std::size_t kMaxFields = server::detail::kMaxHeaderFields;
    // In the last case 210524 fields of 5 bytes make a head of 1052648 bytes, under the byte
    // limit, and 431 is still expected.
    const Case cases[] = {
        {"long field at the limit", Filler::Field, kHeadLimit, "HTTP/1.1 200 OK"},
        {"long field over the limit", Filler::Field, kHeadLimit + 1, tooLarge},
        {"long target at the limit", Filler::Target, kHeadLimit, "HTTP/1.1 200 OK"},
        {"long target over the limit", Filler::Target, kHeadLimit + 1, tooLarge},
        {"as many fields as a head may hold", Filler::Fields, kMaxFields, "HTTP/1.1 200 OK"},
        {"one field more", Filler::Fields, kMaxFields + 1, tooLarge},
        {"tiny fields up to the byte limit", Filler::Fields, kHeadLimit / 5 - 10, tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::string head = c.filler == Filler::Fields
                                         ? headOfFields(c.size)
                                         : headOfSize(c.size, c.filler == Filler::Target);
            // No case may send more than one byte past the limit, so the "over" cases test the
            // boundary itself.
            ASSERT_LE(head.size(), kHeadLimit + 1);
            constexpr int kClients = 16;
            std::vector<std::string> responses(kClients);
            std::vector<std::thread> threads;
            for (int i = 0; i < kClients; ++i) {
                // Each client runs on its own thread, so the sixteen large heads reach the server
                // together. Each thread writes only its own slot in responses.
                threads.emplace_back([&, i] {
                    Client client(port());
                    client.send(head);
                    responses[i] = client.readResponse(false, 20s);
                });
            }
            for (auto& thread : threads) thread.join();
            for (const auto& response : responses) {
                EXPECT_TRUE(response.starts_with(c.statusLine + "\r\n")) << headOf(response);
                // Only accepted heads have a body to check. Every padded target, and the /limit
                // and /fields paths, fall back to the index page.
                if (c.statusLine.ends_with("200 OK")) {
                    EXPECT_EQ(bodyAfterHead(response), kIndexHtml);
                }
            }
        }
        expectServerRecovered();
    }
}

}  // namespace
}  // namespace frontserver::testing
