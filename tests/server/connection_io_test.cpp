// The connection's sending and draining halves, over a socketpair and a real event loop.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/detail/body_drain.h"
#include "server/detail/connection_sender.h"
#include "server/loop_test_support.h"

namespace frontserver::server::detail {
namespace {

struct SocketPair {
    explicit SocketPair(int sendBuffer = 0) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
        near = http::FileDescriptor(ends[0]);
        far = http::FileDescriptor(ends[1]);
        if (sendBuffer > 0)
            ::setsockopt(near.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        ::fcntl(far.get(), F_SETFL, 0);  // the test's end blocks
    }
    http::FileDescriptor near;
    http::FileDescriptor far;
};

std::string readToEnd(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

class TempFile {
public:
    explicit TempFile(const std::string& contents) {
        char name[] = "/tmp/fs-sender-XXXXXX";
        fd_ = http::FileDescriptor(::mkstemp(name));
        path_ = name;
        EXPECT_EQ(::write(fd_.get(), contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const http::FileDescriptor& fd() const { return fd_; }

private:
    http::FileDescriptor fd_;
    std::string path_;
};

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class ConnectionSenderTest : public ::testing::Test {
protected:
    // sendfile raises SIGPIPE on a closed peer; the server ignores it, and so does this test.
    void SetUp() override { previous_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, previous_); }

private:
    void (*previous_)(int) = nullptr;
};

// Memory and file pieces, each larger than the socket takes at once: the answer arrives whole
// and in order, through as many waits for room as it takes, and the file region is sent from
// its offset.
TEST_F(ConnectionSenderTest, SendsEveryPieceInOrderThroughFullSockets) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string memory = pattern(300 * 1024);
    const std::string fileContents = pattern(5 * 1024 * 1024 + 17);
    TempFile file(fileContents);
    const std::string tail = "\r\n0\r\n\r\n";
    const std::vector<ServerWriter::Piece> pieces = {
        {head.data(), head.size(), nullptr, 0},
        {memory.data(), memory.size(), nullptr, 0},
        {nullptr, fileContents.size() - 100, &file.fd(), 100},
        {tail.data(), tail.size(), nullptr, 0},
    };
    const std::string expected = head + memory + fileContents.substr(100) + tail;

    EventLoop loop;
    SocketPair pair(16 * 1024);
    std::string received;
    std::thread reader([&] { received = readToEnd(pair.far.get()); });
    bool sent = false;
    ConnectionSender::Status first{};
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        ConnectionSender sender(loop, watch);
        ConnectionSender::Progress progress;
        first = sender.sendNow(pieces, progress);
        sent = co_await sender.sendRest(pieces, progress, first);
        ::shutdown(pair.near.get(), SHUT_WR);
    };
    runToEnd(loop, task());
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_NE(first, ConnectionSender::Status::Done) << "the socket took everything at once";
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// A file that shrank after its answer was described cannot keep the promised length, and a
// peer that is gone cannot be sent to: both fail rather than wait or report success.
TEST_F(ConnectionSenderTest, FailsOnAShrunkFileAndOnAClosedPeer) {
    TempFile file("short");
    const std::vector<ServerWriter::Piece> shrunk = {{nullptr, 100, &file.fd(), 0}};
    {
        EventLoop loop;
        SocketPair pair;
        Watch watch(loop, pair.near.get());
        ConnectionSender sender(loop, watch);
        ConnectionSender::Progress progress;
        EXPECT_EQ(sender.sendNow(shrunk, progress), ConnectionSender::Status::Failed);
    }
    EventLoop loop;
    SocketPair pair;
    pair.far = http::FileDescriptor();
    const std::string bytes = "HTTP/1.1 200 OK\r\n\r\n";
    const std::vector<ServerWriter::Piece> memory = {{bytes.data(), bytes.size(), nullptr, 0}};
    bool sent = true;
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        ConnectionSender sender(loop, watch);
        ConnectionSender::Progress progress;
        EXPECT_EQ(sender.sendNow(memory, progress), ConnectionSender::Status::Failed);
        sent = co_await sender.send(bytes);
    };
    runToEnd(loop, task());
    EXPECT_FALSE(sent);
}

// A long answer gives the worker's other connections their turn: even where the socket would
// take more, one call sends little more than a turn's worth and says so.
TEST_F(ConnectionSenderTest, LongAnswersTakeTurns) {
    const std::string contents = pattern(4 * kTurnBytes);
    TempFile file(contents);
    const std::vector<ServerWriter::Piece> pieces = {{nullptr, contents.size(), &file.fd(), 0}};
    EventLoop loop;
    SocketPair pair(static_cast<int>(4 * kTurnBytes));
    int room = 0;
    socklen_t length = sizeof room;
    ::getsockopt(pair.near.get(), SOL_SOCKET, SO_SNDBUF, &room, &length);
    if (static_cast<std::uint64_t>(room) < 2 * kTurnBytes)
        GTEST_SKIP() << "a socket buffer of " << room << " bytes fills before a turn ends";
    std::string received;
    bool sent = false;
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        ConnectionSender sender(loop, watch);
        ConnectionSender::Progress progress;
        const auto status = sender.sendNow(pieces, progress);
        EXPECT_EQ(status, ConnectionSender::Status::Yielded);
        EXPECT_GE(progress.offset, kTurnBytes);
        EXPECT_LT(progress.offset, 2 * kTurnBytes);
        std::thread reader([&] { received = readToEnd(pair.far.get()); });
        sent = co_await sender.sendRest(pieces, progress, status);
        ::shutdown(pair.near.get(), SHUT_WR);
        reader.join();
    };
    runToEnd(loop, task());
    EXPECT_TRUE(sent);
    EXPECT_TRUE(received == contents);
}

// Dropping a body that is read in whatever pieces the client sends: what follows the body
// stays for the next request; a body past the limit, a broken chunked coding and a client
// that leaves mid-body each end the drain with their own result.
TEST(BodyDrain, DropsBodiesAsTheyArriveAndKeepsWhatFollows) {
    struct Case {
        const char* name;
        http::Request request;
        std::vector<std::string> writes;
        bool closeAfter;
        std::uint64_t limit;
        BodyDiscard result;
        std::string pendingAfter;
    };
    http::Request sized;
    sized.contentLength = 10;
    http::Request chunked;
    chunked.contentLength = -1;
    chunked.chunked = true;
    const std::vector<Case> cases = {
        {"length, in pieces",
         sized,
         {"0123", "456", "789GET / HTTP/1.1\r\n"},
         false,
         100,
         BodyDiscard::Drained,
         "GET / HTTP/1.1\r\n"},
        {"chunked, in pieces",
         chunked,
         {"5\r\nhel", "lo\r\n0\r", "\n\r\nNEXT"},
         false,
         100,
         BodyDiscard::Drained,
         "NEXT"},
        {"length past the limit", sized, {"0123456789"}, false, 5, BodyDiscard::TooLarge, ""},
        {"broken chunked coding", chunked, {"zz\r\n"}, false, 100, BodyDiscard::Failed, ""},
        {"client leaves mid-body", sized, {"0123"}, true, 100, BodyDiscard::Failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        SocketPair pair;
        std::vector<char> buffer(64);
        BodyDiscard result = BodyDiscard::NotNeeded;
        std::string pendingAfter;
        std::thread client([&] {
            for (const auto& bytes : c.writes) {
                ASSERT_EQ(::write(pair.far.get(), bytes.data(), bytes.size()),
                          static_cast<ssize_t>(bytes.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (c.closeAfter) ::shutdown(pair.far.get(), SHUT_WR);
        });
        auto task = [&]() -> Task<void> {
            Watch watch(loop, pair.near.get());
            ConnectionReader reader(watch, buffer.data(), buffer.size());
            RequestBody body(c.request);
            result = co_await dropBody(reader, body, c.limit);
            pendingAfter = std::string(reader.pending().view());
        };
        runToEnd(loop, task());
        client.join();
        EXPECT_EQ(result, c.result);
        if (result == BodyDiscard::Drained) {
            EXPECT_EQ(pendingAfter, c.pendingAfter);
        }
    }
}

// A declared length past what the server drops is refused without reading a byte of it.
TEST(BodyDrain, RefusesALargeDeclaredLengthWithoutReading) {
    EventLoop loop;
    SocketPair pair;
    std::vector<char> buffer(64);
    http::Request request;
    request.contentLength = static_cast<std::int64_t>(kMaxDropBytes);
    BodyDiscard result = BodyDiscard::NotNeeded;
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        ConnectionReader reader(watch, buffer.data(), buffer.size());
        RequestBody body(request);
        result = co_await discardBody(reader, body);
    };
    runToEnd(loop, task());
    EXPECT_EQ(result, BodyDiscard::TooLarge);
}

}  // namespace
}  // namespace frontserver::server::detail
