// The raw-socket helpers that the wire tests rely on, checked against a canned peer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "http/date.h"
#include "support/wire.h"

namespace frontserver::testing {
namespace {

using namespace std::chrono_literals;

// Accepts one connection on 127.0.0.1, sends reply once request bytes have arrived (or at once
// when request is empty), then closes the connection when closeAfter is set, else keeps it
// open until the peer closes.
class CannedPeer {
public:
    // Binds the loopback address with port 0, so the system picks a free port, which getsockname
    // then reports. The reply goes out right after accept, without reading any request bytes
    // first.
    CannedPeer(std::string reply, bool closeAfter) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // On failure the test is marked failed and no thread starts, so the destructor has
            // nothing to join.
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        port_ = ntohs(addr.sin_port);
        // The reply is moved into the thread, which outlives this constructor call.
        thread_ = std::thread([this, reply = std::move(reply), closeAfter] {
            const int conn = ::accept(listener_, nullptr, nullptr);
            if (conn < 0) return;
            std::string_view rest = reply;
            // send may take only part of the reply, so the loop resends the rest until it is all
            // out or send fails.
            while (!rest.empty()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
                // SIGPIPE that would end the test process.
                const ssize_t n = ::send(conn, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            // Draining until recv returns 0 keeps the connection open until the client closes or
            // shuts down its writing side.
            if (!closeAfter) {
                char buf[256];
                while (::recv(conn, buf, sizeof buf, 0) > 0) {
                }
            }
            ::close(conn);
        });
    }
    ~CannedPeer() {
        // The join waits on accept, so each test must connect once before the peer is destroyed.
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Each first response is followed at once by a second on an open connection, so readResponse must
// stop at the first response's own framing. The cases cover a lowercase, padded Content-Length,
// chunk trailers, HEAD and 304 replies that declare a length but carry no body, and a 100 Continue
// head on its own.
TEST(ClientReadResponse, FramesTheBodyAsTheHeadDeclaresIt) {
    struct Case {
        std::string_view name;
        std::string first;
        bool head;
    };
    // Each first response is followed by a second one that must not be read with it.
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nend";
    for (const auto& c : {
             Case{"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false},
             Case{"length case", "HTTP/1.1 200 OK\r\ncontent-length:  2 \r\n\r\nhi", false},
             Case{"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
             Case{"chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
                  false},
             Case{"chunked trailer",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "2\r\nhi\r\n0\r\nX-Trailer: 1\r\n\r\n",
                  false},
             Case{"head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
             Case{"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false},
             Case{"no content", "HTTP/1.1 204 No Content\r\n\r\n", false},
             Case{"continue", "HTTP/1.1 100 Continue\r\n\r\n", false},
         }) {
        SCOPED_TRACE(c.name);
        CannedPeer peer(c.first + second, false);
        Client client(peer.port());
        // The head flag tells readResponse that a declared length brings no body.
        EXPECT_EQ(client.readResponse(c.head, 2s), c.first);
        EXPECT_EQ(client.readResponse(false, 2s), second);
    }
}

// HTTP/1.0 with no length: the body ends only at the close, which closedByPeer then confirms.
TEST(ClientReadResponse, ReadsToTheCloseWithoutALength) {
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it";
    CannedPeer peer(reply, true);
    Client client(peer.port());
    EXPECT_EQ(client.readResponse(false, 2s), reply);
    EXPECT_TRUE(client.closedByPeer(1s));
}

TEST(ClientReadResponse, GivesWhatArrivedWhenTheTimeRunsOut) {
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    CannedPeer peer(partial, false);
    Client client(peer.port());
    const auto start = std::chrono::steady_clock::now();
    // Content-Length promises 10 bytes but 3 arrive; after the 300 ms deadline the partial bytes
    // are returned.
    EXPECT_EQ(client.readResponse(false, 300ms), partial);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The peer's recv loop sees end of input, closes, and its thread can be joined.
    client.shutdownWrite();  // lets the peer finish
}

TEST(Client, ReadAllAndClosedByPeer) {
    {
        CannedPeer peer("first\nsecond", true);
        Client client(peer.port());
        EXPECT_EQ(client.readAll(2s), "first\nsecond");
    }
    {
        // Data that arrives while waiting for the close is kept for the next read.
        CannedPeer peer("kept", true);
        Client client(peer.port());
        // closedByPeer keeps the bytes it reads while waiting, and readAll returns them
        // afterwards.
        EXPECT_TRUE(client.closedByPeer(2s));
        EXPECT_EQ(client.readAll(1s), "kept");
    }
    {
        CannedPeer peer("", false);
        Client client(peer.port());
        // A peer that sends nothing and stays open must not count as closed within 200 ms.
        EXPECT_FALSE(client.closedByPeer(200ms));
        client.shutdownWrite();
        EXPECT_TRUE(client.closedByPeer(2s));
    }
}

TEST(Client, ConnectFailureThrows) {
    std::uint16_t port = 0;
    {
        CannedPeer peer("", true);
        port = peer.port();
        // Connecting lets the peer thread's accept return, so the destructor can join and close
        // the listener, after which connecting to the same port is refused.
        Client closer(port);
    }
    EXPECT_THROW(Client{port}, std::system_error);
}

TEST(RoundTrip, SendsAndReadsUntilTheClose) {
    CannedPeer peer("HTTP/1.1 200 OK\r\n\r\n", false);
    EXPECT_EQ(roundTrip(peer.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 200 OK\r\n\r\n");
}

TEST(MaskDate, MasksOnlyWellFormedDateHeaders) {
    // The current time in the server's format, so one real date is masked alongside a fixed one.
    const std::string now = http::formatHttpDate(std::time(nullptr));
    struct Case {
        std::string name, in, out;
    };
    // Only a Date header in the expected form is masked: a wrong weekday for the date, the asctime
    // form, a bare line feed or a header merely ending in "Date" stay as they are.
    for (const auto& c : {
             Case{"one", "HTTP/1.1 200 OK\r\nDate: " + now + "\r\nContent-Length: 0\r\n\r\n",
                  "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n"},
             Case{"two responses",
                  "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"
                  "HTTP/1.1 404 Not Found\r\nDate: " +
                      now + "\r\n\r\n",
                  "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\nHTTP/1.1 404 Not Found\r\nDate: "
                  "<date>\r\n\r\n"},
             Case{"wrong weekday", "Date: Mon, 06 Nov 1994 08:49:37 GMT\r\n",
                  "Date: Mon, 06 Nov 1994 08:49:37 GMT\r\n"},
             Case{"asctime form", "Date: Sun Nov  6 08:49:37 1994\r\n",
                  "Date: Sun Nov  6 08:49:37 1994\r\n"},
             Case{"bare line feed", "Date: Sun, 06 Nov 1994 08:49:37 GMT\n",
                  "Date: Sun, 06 Nov 1994 08:49:37 GMT\n"},
             Case{"other header", "X-Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
                  "X-Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
             Case{"no date", "HTTP/1.1 200 OK\r\n\r\nbody", "HTTP/1.1 200 OK\r\n\r\nbody"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(maskDate(c.in), c.out);
    }
}

TEST(TempDir, WritesFilesAndRemovesEverything) {
    std::filesystem::path path;
    {
        TempDir dir;
        path = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        // write creates the missing parent directories; the whole tree is removed once dir goes
        // out of scope.
        dir.write("assets/dist/js/app.js", "console.log(1)");
        std::FILE* f = std::fopen((path / "assets/dist/js/app.js").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[64];
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), "console.log(1)");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScopedWorkingDirectory, RestoresTheDirectory) {
    const auto before = std::filesystem::current_path();
    TempDir dir;
    {
        ScopedWorkingDirectory cd(dir.path());
        // Compared with the canonical temp path, so a symbolic link in that path does not fail the
        // check.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir.path()));
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(CaptureDescriptor, CollectsWritesUntilDestroyed) {
    TempDir dir;
    const auto target = dir.path() / "target";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        // While capture lives, writes to fd are collected; the file later holds only "after", so
        // none of the captured bytes reach it, and writing resumes normally once capture is
        // destroyed.
        CaptureDescriptor capture(fd);
        ASSERT_EQ(::write(fd, "one ", 4), 4);
        EXPECT_EQ(capture.text(), "one ");
        ASSERT_EQ(::write(fd, "two", 3), 3);
        EXPECT_EQ(capture.text(), "one two");
    }
    ASSERT_EQ(::write(fd, "after", 5), 5);
    ::close(fd);
    std::FILE* f = std::fopen(target.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "after");
}

}  // namespace
}  // namespace frontserver::testing
