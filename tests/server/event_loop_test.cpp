#include "server/detail/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/loop_test_support.h"

namespace frontserver::server::detail {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0) {
            near = http::FileDescriptor(ends[0]);
            far = http::FileDescriptor(ends[1]);
        }
    }
    http::FileDescriptor near;
    http::FileDescriptor far;
};

// Spawns task, runs the loop until it ends, and rethrows what escaped it.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until EAGAIN, then waits for the next edge: data written after the wait began (from
// another thread, while the loop sleeps in epoll) must wake it, and only once per edge.
TEST(EventLoop, WaitsForTheNextEdgeAfterEagain) {
    EventLoop loop;
    ASSERT_TRUE(loop.ok());
    SocketPair pair;
    std::string received;
    int waits = 0;
    std::thread writer;
    auto reader = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        EXPECT_TRUE(watch.ok());
        char buffer[16];
        while (received.size() < 10) {
            const ssize_t n = ::read(pair.near.get(), buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            EXPECT_EQ(errno, EAGAIN);
            watch.clearReadable();
            if (waits++ == 0) {
                writer = std::thread([&] {
                    std::this_thread::sleep_for(20ms);
                    writeAll(pair.far.get(), "01234");
                    std::this_thread::sleep_for(20ms);
                    writeAll(pair.far.get(), "56789");
                });
            }
            co_await watch.untilReadable();
        }
    };
    runToEnd(loop, reader());
    writer.join();
    EXPECT_EQ(received, "0123456789");
    EXPECT_EQ(waits, 2);
}

// A readiness that came while nobody waited is kept: the wait completes at once.
TEST(EventLoop, KeepsAnEdgeThatCameWhileNobodyWaited) {
    EventLoop loop;
    SocketPair pair;
    bool sawReady = false;
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        watch.clearReadable();
        writeAll(pair.far.get(), "x");
        co_await loop.yield();  // a turn of the loop: epoll reports the edge
        sawReady = watch.readable();
        co_await watch.untilReadable();
    };
    runToEnd(loop, task());
    EXPECT_TRUE(sawReady);
}

// The peer's close is reported with the data that came before it, so a short read need not be
// followed by another receive to learn of it.
TEST(EventLoop, ReportsThePeersClose) {
    EventLoop loop;
    SocketPair pair;
    bool closedBefore = true;
    bool closedAfter = false;
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        watch.clearReadable();
        closedBefore = watch.peerClosed();
        writeAll(pair.far.get(), "last words");
        ::shutdown(pair.far.get(), SHUT_WR);
        co_await watch.untilReadable();
        while (!watch.peerClosed()) {
            watch.clearReadable();
            co_await watch.untilReadable();
        }
        closedAfter = true;
    };
    runToEnd(loop, task());
    EXPECT_FALSE(closedBefore);
    EXPECT_TRUE(closedAfter);
}

TEST(EventLoop, WaitsForRoomToWrite) {
    EventLoop loop;
    SocketPair pair;
    std::size_t written = 0;
    std::thread drainer;
    auto task = [&]() -> Task<void> {
        Watch watch(loop, pair.near.get());
        const std::string block(4096, 'b');
        while (::write(pair.near.get(), block.data(), block.size()) > 0) written += block.size();
        EXPECT_EQ(errno, EAGAIN);
        watch.clearWritable();
        drainer = std::thread([&] {
            char buffer[65536];
            std::size_t read = 0;
            while (read < written) {
                const ssize_t n = ::read(pair.far.get(), buffer, sizeof buffer);
                if (n > 0) read += static_cast<std::size_t>(n);
            }
        });
        co_await watch.untilWritable();
        EXPECT_GT(::write(pair.near.get(), "x", 1), 0);
    };
    ::fcntl(pair.far.get(), F_SETFL, 0);  // the drainer blocks
    runToEnd(loop, task());
    drainer.join();
    EXPECT_GT(written, 0U);
}

// Timers fire in the order they are due, equal times in the order they were set, and a loop
// with work ready does not wait for them.
TEST(EventLoop, FiresTimersInOrder) {
    EventLoop loop;
    std::vector<std::string> order;
    int left = 4;
    auto sleeper = [&](std::chrono::milliseconds delay, std::string name) -> Task<void> {
        co_await loop.sleepFor(delay);
        order.push_back(std::move(name));
    };
    for (auto [delay, name] : {std::pair{40ms, "late"}, std::pair{10ms, "early-1"},
                               std::pair{10ms, "early-2"}, std::pair{0ms, "now"}}) {
        loop.spawn(andThen(sleeper(delay, name), [&] {
            if (--left == 0) loop.stop();
        }));
    }
    const auto started = EventLoop::Clock::now();
    loop.run();
    EXPECT_GE(EventLoop::Clock::now() - started, 40ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early-1", "early-2", "late"}));
}

// A yield lets every other ready coroutine run before the yielding one goes on.
TEST(EventLoop, YieldTakesTurns) {
    EventLoop loop;
    std::string trace;
    int left = 2;
    auto taker = [&](char name) -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            trace += name;
            co_await loop.yield();
        }
    };
    for (char name : {'a', 'b'})
        loop.spawn(andThen(taker(name), [&] {
            if (--left == 0) loop.stop();
        }));
    loop.run();
    EXPECT_EQ(trace, "ababab");
}

// wake() and stop() come from other threads; the wake handler runs on the loop's thread, once
// for wakes that came together.
TEST(EventLoop, IsWokenAndStoppedFromAnotherThread) {
    EventLoop loop;
    std::atomic<int> handled{0};
    std::thread::id handlerThread;
    loop.setWakeHandler([&] {
        handlerThread = std::this_thread::get_id();
        handled.fetch_add(1);
    });
    std::thread other([&] {
        loop.wake();
        while (handled.load() == 0) std::this_thread::sleep_for(1ms);
        loop.stop();
    });
    loop.run();  // returns only once stopped
    other.join();
    EXPECT_GE(handled.load(), 1);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

// What escapes a spawned coroutine, and what escapes the loop itself (here the wake handler),
// ends run() and reaches its caller.
TEST(EventLoop, HandsOnFailures) {
    {
        EventLoop loop;
        auto failing = []() -> Task<void> {
            co_await std::suspend_never{};
            throw std::runtime_error("coroutine failed");
        };
        EXPECT_THROW(runToEnd(loop, failing()), std::runtime_error);
        EXPECT_EQ(loop.coroutineCount(), 0U);
    }
    EventLoop loop;
    loop.setWakeHandler([] { throw std::runtime_error("loop failed"); });
    loop.wake();
    EXPECT_THROW(loop.run(), std::runtime_error);
}

// A coroutine may await any number of tasks that end without waiting (a long pipelined burst
// is served so): the stack does not grow with their count.
TEST(EventLoop, AwaitsAnyNumberOfTasksThatEndAtOnce) {
    EventLoop loop;
    auto immediate = [](int i) -> Task<int> { co_return i; };
    long sum = 0;
    auto many = [&]() -> Task<void> {
        for (int i = 0; i < 1'000'000; ++i) sum += co_await immediate(1);
    };
    runToEnd(loop, many());
    EXPECT_EQ(sum, 1'000'000);
}

// Destroying the loop's coroutines ends what they own (here a descriptor, wherever they wait:
// on a socket, a timer, or a turn) and lets nothing of theirs run to its end.
TEST(EventLoop, DestroysWaitingCoroutinesWithWhatTheyOwn) {
    SocketPair pair;
    int ended = 0;
    {
        EventLoop loop;
        auto onSocket = [&](http::FileDescriptor owned) -> Task<void> {
            Watch watch(loop, owned.get());
            watch.clearReadable();
            co_await watch.untilReadable();
        };
        auto onTimer = [&]() -> Task<void> { co_await loop.sleepFor(1h); };
        auto onTurn = [&]() -> Task<void> {
            for (;;) co_await loop.yield();
        };
        const auto count = [&] { ++ended; };
        loop.spawn(andThen(onSocket(std::move(pair.near)), count));
        loop.spawn(andThen(onTimer(), count));
        loop.spawn(andThen(onTurn(), count));
        auto stopper = [&]() -> Task<void> {
            co_await loop.yield();
            loop.stop();
        };
        loop.spawn(andThen(stopper(), count));
        loop.run();
        EXPECT_EQ(loop.coroutineCount(), 3U);
    }
    EXPECT_EQ(ended, 1);  // only the stopper ended by itself
    // The socket's owner is gone: its peer sees the close.
    char byte;
    EXPECT_EQ(::read(pair.far.get(), &byte, 1), 0);
}

}  // namespace
}  // namespace frontserver::server::detail
