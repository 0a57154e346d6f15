// What a client can make the server hold with one request whose answer it never reads: no more
// than about what it sent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostile/hostile_fixture.h"

namespace frontserver::testing {
namespace {

class Amplification : public HostileTest {};

TEST_F(Amplification, AStalledRequestCostsNoMoreThanItsHead) {
    // As many one-byte ranges as a head holds; their lengths add up to far less than the file.
    std::string ranges = "Range: bytes=0-0";
    while (ranges.size() < 1000 * 1000) ranges += ",0-0";
    std::string fields;
    while (fields.size() < 1000 * 1000) fields += "A:b\r\n";
    struct Case {
        std::string name;
        std::string request;
    };
    const Case cases[] = {
        {"thousands of tiny ranges", "GET /big.bin HTTP/1.1\r\nHost: a\r\n" + ranges + "\r\n\r\n"},
        {"a head of tiny fields", "GET /big.bin HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n"},
    };
    ranges.clear();
    ranges.shrink_to_fit();
    fields.clear();
    fields.shrink_to_fit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kClients = 4;
        std::vector<std::unique_ptr<Client>> stalled;
        for (int i = 0; i < kClients; ++i) {
            stalled.push_back(std::make_unique<Client>(port()));
            shrinkReceiveBuffer(stalled.back()->fd(), 64 * 1024);
            stalled.back()->send(c.request);
        }
        std::this_thread::sleep_for(500ms);
        // The test's own copies of the requests are part of the baseline's slack.
        const std::size_t heap = heapBytesInUse();
        const std::size_t allowed =
            baselineHeap_ + 2 * kClients * c.request.size() + 4 * 1024 * 1024;
        EXPECT_LE(heap, allowed) << "the server holds " << heap - baselineHeap_ << " bytes for "
                                 << kClients << " heads of " << c.request.size() << " bytes";
        stalled.clear();
        expectServerRecovered();
    }
}

}  // namespace
}  // namespace frontserver::testing
