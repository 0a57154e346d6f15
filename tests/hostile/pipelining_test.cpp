// Bursts of pipelined requests: every answer comes, in order, on every connection at once; and
// a client that pipelines without reading holds only itself up.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostile/hostile_fixture.h"

namespace frontserver::testing {
namespace {

class Pipelining : public HostileTest {
protected:
    struct Exchange {
        std::string request;
        bool head;
        std::string body;  // of the answer
    };

    // A burst that mixes what the server answers in different ways: files, the fallback page,
    // the probe, HEAD, a POST whose body the server drops, and a chunked one.
    std::vector<Exchange> burst(int count) const {
        const Exchange kinds[] = {
            {"GET /app.js HTTP/1.1\r\nHost: p\r\n\r\n", false, std::string(kAppJs)},
            {"GET /deep/route?q=1 HTTP/1.1\r\nHost: p\r\n\r\n", false, std::string(kIndexHtml)},
            {"GET /ping HTTP/1.1\r\nHost: p\r\n\r\n", false, R"({"message":"jyr"})"},
            {"HEAD /app.js HTTP/1.1\r\nHost: p\r\n\r\n", true, ""},
            {"POST /app.js HTTP/1.1\r\nHost: p\r\nContent-Length: 11\r\n\r\nhello world", false,
             std::string(kAppJs)},
            {"PUT /x HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: "
             "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
             false, std::string(kIndexHtml)},
        };
        std::vector<Exchange> out;
        for (int i = 0; i < count; ++i) out.push_back(kinds[i % std::size(kinds)]);
        return out;
    }

    // Sends the whole burst in one go, then reads the answers; the count answered right.
    int sendAndCheck(const std::vector<Exchange>& exchanges) {
        Client client(port());
        std::string all;
        for (const auto& e : exchanges) all += e.request;
        // Sent from a thread of its own: the answers fill the socket while it is still sending.
        std::thread sender([&] { client.send(all); });
        int right = 0;
        for (const auto& e : exchanges) {
            const std::string response = client.readResponse(e.head, 10s);
            if (response.starts_with("HTTP/1.1 200 OK\r\n") && bodyAfterHead(response) == e.body)
                ++right;
        }
        sender.join();
        return right;
    }
};

TEST_F(Pipelining, ALongBurstIsAnsweredInOrder) {
    const auto exchanges = burst(3000);
    EXPECT_EQ(sendAndCheck(exchanges), 3000);
    expectServerRecovered();
}

TEST_F(Pipelining, BurstsOnManyConnectionsAtOnce) {
    constexpr int kConnections = 64;
    constexpr int kRequests = 300;
    const auto exchanges = burst(kRequests);
    std::vector<int> right(kConnections);
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i)
        threads.emplace_back([&, i] { right[i] = sendAndCheck(exchanges); });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kConnections; ++i) EXPECT_EQ(right[i], kRequests) << "connection " << i;
    expectServerRecovered();
}

TEST_F(Pipelining, ClientsThatPipelineWithoutReadingHoldOnlyThemselves) {
    std::string requests;
    for (int i = 0; i < 2000; ++i) requests += "GET /big.bin HTTP/1.1\r\nHost: p\r\n\r\n";
    std::vector<std::unique_ptr<Client>> greedy;
    for (int i = 0; i < 8; ++i) {
        greedy.push_back(std::make_unique<Client>(port()));
        // The server reads on only as it answers, so the rest stays in the socket buffers
        // and send() would block: only what fits now is sent.
        ::send(greedy.back()->fd(), requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(heapBytesInUse(), baselineHeap_ + 4 * 1024 * 1024);
    expectOrdinaryClientsServed();
    greedy.clear();
    expectServerRecovered();
}

}  // namespace
}  // namespace frontserver::testing
