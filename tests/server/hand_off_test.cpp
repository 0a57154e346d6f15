#include "server/detail/hand_off.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace frontserver::server::detail {
namespace {

AcceptedConnection someConnection() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);
    AcceptedConnection connection;
    connection.socket = http::FileDescriptor(ends[0]);
    connection.peer.length = 7;
    return connection;
}

// An inbox not yet opened (a worker that has not started, or never could) and one closed (a
// worker that stopped) refuse every connection, which stays whole with the worker that
// accepted it; nothing is ever lost in between.
TEST(HandOffInbox, RefusesWhileClosedAndLeavesTheConnectionWithTheCaller) {
    HandOffInbox inbox;
    auto connection = someConnection();
    const int fd = connection.socket.get();
    EXPECT_FALSE(inbox.pass(connection));
    EXPECT_EQ(connection.socket.get(), fd);
    EXPECT_EQ(connection.peer.length, 7U);

    inbox.open();
    ASSERT_TRUE(inbox.pass(connection));
    EXPECT_FALSE(connection.socket);
    auto second = someConnection();
    ASSERT_TRUE(inbox.pass(second));

    // Closing gives back what the worker had not taken yet.
    const auto left = inbox.close();
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[0].socket.get(), fd);
    EXPECT_EQ(left[0].peer.length, 7U);

    auto late = someConnection();
    EXPECT_FALSE(inbox.pass(late));
    EXPECT_TRUE(late.socket);
    std::vector<AcceptedConnection> taken;
    inbox.takeAll(taken);
    EXPECT_TRUE(taken.empty());
}

// Many workers hand over at once while the receiver takes: each connection arrives exactly once.
TEST(HandOffInbox, EveryConnectionPassedIsTakenOnce) {
    HandOffInbox inbox;
    inbox.open();
    constexpr int kPerSender = 200;
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s) {
        senders.emplace_back([&inbox] {
            for (int i = 0; i < kPerSender; ++i) {
                auto connection = someConnection();
                EXPECT_TRUE(inbox.pass(connection));
            }
        });
    }
    std::vector<AcceptedConnection> taken;
    while (taken.size() < 3 * kPerSender) inbox.takeAll(taken);
    for (auto& sender : senders) sender.join();
    inbox.takeAll(taken);
    EXPECT_EQ(taken.size(), 3U * kPerSender);
    std::vector<int> fds;
    for (const auto& connection : taken) fds.push_back(connection.socket.get());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(std::adjacent_find(fds.begin(), fds.end()), fds.end());
}

}  // namespace
}  // namespace frontserver::server::detail
