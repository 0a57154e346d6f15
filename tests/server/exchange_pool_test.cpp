/*
 * Checks the pooling rules of ExchangePool. A released lease returns its exchange to the free
 * list, and the next acquire hands back that same exchange with its request emptied. At most
 * kMaxFree exchanges are kept however many were out at once. An exchange whose request grew past
 * kMaxKeptRequestBytes is dropped rather than kept.
 */
#include "server/detail/exchange_pool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace frontserver::server::detail {
namespace {

TEST(ExchangePool, ReusesAnExchangeOnceItsRequestIsOver) {
    ExchangePool pool;
    const Exchange* first = nullptr;
    {
        auto lease = pool.acquire();
        // The address identifies the exchange, so reuse is checked by identity, not by content.
        first = &*lease;
        lease->request.headers.add("Cookie", "a=1");
    }
    EXPECT_EQ(pool.freeCount(), 1u);
    auto again = pool.acquire();
    EXPECT_EQ(&*again, first);
    // Nothing of the last request lingers in a kept exchange.
    EXPECT_TRUE(again->request.headers.empty());
    EXPECT_EQ(pool.freeCount(), 0u);
}

TEST(ExchangePool, KeepsOnlyAFewOfManyRequestsThatWereOpenAtOnce) {
    ExchangePool pool;
    {
        std::vector<ExchangePool::Lease> open;
        // All 5000 leases are alive together and return at once when the vector is destroyed.
        for (int i = 0; i < 5000; ++i) open.push_back(pool.acquire());
    }
    EXPECT_EQ(pool.freeCount(), ExchangePool::kMaxFree);
}

TEST(ExchangePool, FreesWhatALargeRequestHeld) {
    struct Case {
        std::string name;
        void (*fill)(http::Request&);
    };
    const Case cases[] = {
        {"long target",
         [](http::Request& r) {
             r.target.assign(1 << 20, 'a');
             r.path = r.target;
         }},
        {"many fields",
         [](http::Request& r) {
             for (int i = 0; i < 100000; ++i) r.headers.add("A", "b");
         }},
        {"long field", [](http::Request& r) { r.headers.add("X-Pad", std::string(1 << 20, 'p')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExchangePool pool;
        {
            auto lease = pool.acquire();
            c.fill(lease->request);
            // The fill must push the request past the kept-bytes limit, or the empty free list
            // below would prove nothing.
            EXPECT_GT(requestFootprint(lease->request), ExchangePool::kMaxKeptRequestBytes);
        }
        EXPECT_EQ(pool.freeCount(), 0u);
    }
}

}  // namespace
}  // namespace frontserver::server::detail
