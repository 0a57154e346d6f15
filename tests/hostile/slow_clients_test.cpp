// Clients that send or read at a crawl hold their own connections, and nobody else's: everyone
// else is answered as usual meanwhile, and the slow ones get their answers in the end.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostile/hostile_fixture.h"

namespace frontserver::testing {
namespace {

class SlowClients : public HostileTest {
protected:
    // Ordinary clients keep coming until done is set; each must be answered within 2 s.
    void serveOrdinaryClientsUntil(const std::atomic<bool>& done) {
        int rounds = 0;
        while (!done) {
            SCOPED_TRACE("ordinary round " + std::to_string(rounds));
            const std::string app = get("/app.js", 2s);
            ASSERT_EQ(bodyAfterHead(app), kAppJs) << headOf(app);
            const std::string page = get("/some/route", 2s);
            ASSERT_EQ(bodyAfterHead(page), kIndexHtml) << headOf(page);
            ++rounds;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GT(rounds, 0);
    }
};

TEST_F(SlowClients, HeadsSentOneByteAtATimeHoldUpNoOneElse) {
    constexpr int kSlowClients = 50;
    const std::string head = "GET /app.js HTTP/1.1\r\nHost: slow\r\n\r\n";
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < kSlowClients; ++i) slow.push_back(std::make_unique<Client>(port()));

    // One byte per 100 ms on every slow connection: the heads take about 3.5 s to arrive.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (char byte : head) {
            for (auto& client : slow) client->send(std::string_view(&byte, 1));
            std::this_thread::sleep_for(100ms);
        }
        done = true;
    });
    serveOrdinaryClientsUntil(done);
    trickle.join();

    int answered = 0;
    for (auto& client : slow) {
        if (bodyAfterHead(client->readResponse(false, 5s)) == kAppJs) ++answered;
    }
    EXPECT_EQ(answered, kSlowClients);
    slow.clear();
    expectServerRecovered();
}

TEST_F(SlowClients, ClientsThatNeverReadALargeBodyHoldUpNoOneElse) {
    constexpr int kStalled = 20;
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < kStalled; ++i) {
        auto client = std::make_unique<Client>(port());
        client->send("GET /big.bin HTTP/1.1\r\nHost: stalled\r\n\r\n");
        stalled.push_back(std::move(client));
    }
    // The file goes out from the disk as the client reads it, never through the heap: twenty
    // stalled 10 MB answers cost the server next to nothing.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(heapBytesInUse(), baselineHeap_ + 4 * 1024 * 1024);

    std::atomic<bool> done{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(2s);
        done = true;
    });
    serveOrdinaryClientsUntil(done);
    stopper.join();

    // Half of them read on at last and get all of it; the others go away without reading.
    int whole = 0;
    {
        const std::string expected = patternBytes(kBigBytes);
        for (int i = 0; i < kStalled; i += 2) {
            const std::string response = stalled[i]->readResponse(false, 20s);
            if (response.starts_with("HTTP/1.1 200 OK\r\n") && bodyAfterHead(response) == expected)
                ++whole;
        }
    }
    EXPECT_EQ(whole, kStalled / 2);
    stalled.clear();
    expectServerRecovered();
}

}  // namespace
}  // namespace frontserver::testing
