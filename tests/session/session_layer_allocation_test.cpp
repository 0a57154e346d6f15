// Counts the heap allocations a request makes with and without the session layer, to show
// that a request whose handlers use no session costs the layer nothing. This replaces the global
// operator new of the session test program; the counter runs only inside a Counting scope on the
// calling thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "router/router.h"
#include "session/session_layer.h"
#include "support/fake_writer.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

// GCC pairs the inlined std::free with the library's operator new and warns; both halves are
// replaced here, malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace frontserver::session {
namespace {

class Counting {
public:
    Counting() {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
    [[nodiscard]] std::size_t count() const { return allocations; }
};

constexpr int kRequests = 100;

// Allocations of kRequests requests through a router with these middleware, after one request
// to warm the router's per-thread pools.
std::size_t allocationsOf(std::vector<router::Handler> middleware) {
    router::Router router;
    router.addMiddleware(std::move(middleware));
    router.setNotFoundHandlers({[](router::RequestContext& c) { c.writer().setStatus(204); }});
    http::Request request;
    request.method = "GET";
    request.target = request.path = "/app/settings";
    request.headers.add("Cookie", "vyl-sys=garbage; acc-log=1.2.3");
    frontserver::testing::FakeWriter w;
    router.serveRequest(w, request);

    Counting scope;
    for (int i = 0; i < kRequests; ++i) router.serveRequest(w, request);
    return scope.count();
}

TEST(SessionLayerAllocations, AnUnusedSessionCostsNoAllocation) {
    const CookieSessionStore store(SessionAuthKey{'a', 'l', 'l', 'o', 'c', 's'});
    const std::size_t without = allocationsOf({});
    const std::size_t with = allocationsOf({makeSessionLayer({"vyl-sys", "acc-log"}, store)});
    // The layer keeps its handles on its stack, and the context keeps the entry of its
    // key-value store from one request to the next.
    EXPECT_EQ(with, without);
    std::cout << "allocations per request: " << static_cast<double>(without) / kRequests
              << " without the layer, " << static_cast<double>(with) / kRequests << " with it\n";
}

}  // namespace
}  // namespace frontserver::session
