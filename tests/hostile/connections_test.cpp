// Thousands of connections at once: the server holds them all, serves every one, and gives back
// everything they cost once they are gone.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostile/hostile_fixture.h"

namespace frontserver::testing {
namespace {

constexpr std::size_t kConnections = 5000;

class ManyConnections : public HostileTest {};

TEST_F(ManyConnections, HoldsFiveThousandAtOnceAndServesThemAll) {
    // Each connection costs this process two descriptors: the client's and the server's.
    const rlim_t limit = raiseDescriptorLimit();
    if (limit < 2 * kConnections + 256)
        GTEST_SKIP() << "the descriptor limit (" << limit << ") cannot hold " << kConnections
                     << " loopback connections in one process";

    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(kConnections);
    for (std::size_t i = 0; i < kConnections; ++i)
        clients.push_back(std::make_unique<Client>(port()));

    // All accepted: the server holds its end of every one.
    const std::size_t held = baselineDescriptors_ + 2 * kConnections;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (openDescriptors() < held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(openDescriptors(), held) << "not every connection was accepted";

    // Every request begins before any ends, so every connection is mid-request at once.
    for (auto& client : clients) client->send("GET /app.js HTTP/1.1\r\n");
    for (auto& client : clients) client->send("Host: many\r\n\r\n");
    std::size_t served = 0;
    for (auto& client : clients) {
        const std::string response = client->readResponse(false, 10s);
        if (response.starts_with("HTTP/1.1 200 OK\r\n") && bodyAfterHead(response) == kAppJs)
            ++served;
    }
    EXPECT_EQ(served, kConnections);

    // The same connections serve a second round: nothing was dropped along the way.
    for (auto& client : clients) client->send("GET /app/settings HTTP/1.1\r\nHost: many\r\n\r\n");
    served = 0;
    for (auto& client : clients) {
        if (bodyAfterHead(client->readResponse(false, 10s)) == kIndexHtml) ++served;
    }
    EXPECT_EQ(served, kConnections);

    clients.clear();
    expectServerRecovered();
}

}  // namespace
}  // namespace frontserver::testing
