/*
 * Exercises Router from registration through serving. Each test registers middleware, routes and
 * not-found handlers, then pushes requests through serve, which runs serveRequest into a
 * FakeWriter whose status, sent headers and body are checked. Handlers capture a trace string or
 * vector by reference and append to it, so the order of calls can be read back from the trace. All
 * registration is done before the first request, and a route wraps only the middleware added
 * before it. Several tests also check what one request leaves behind for the next, from one thread
 * or from many.
 */
#include "router/router.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "router/fault.h"
#include "router_test_support.h"

namespace frontserver::router {
namespace {

using frontserver::testing::FakeWriter;
using frontserver::testing::makeRequest;
using frontserver::testing::serve;

// A handler that appends its name to a shared trace.
Handler traced(std::string& trace, std::string name) {
    // The trace is captured by reference and must outlive every request served with this handler;
    // the name is copied. The handler never calls proceed, so the chain moving on after it shows
    // that the router advances by itself.
    return [&trace, name](RequestContext&) { trace += name + " "; };
}

// A middleware that marks the start and the end of what runs behind it.
Handler tracedMiddleware(std::string& trace, std::string name) {
    // The opening mark, then the rest of the chain through proceed, then the closing mark.
    // Whatever ran behind this handler therefore shows up nested between the two marks, as in "mw<
    // ping >mw ".
    return [&trace, name](RequestContext& c) {
        trace += name + "< ";
        c.proceed();
        trace += ">" + name + " ";
    };
}

// Every caller keeps w alive for as long as it compares the returned view.
std::string_view header(const FakeWriter& w, std::string_view name) {
    return w.sentHeaders.get(name);
}

// A route is chosen on the exact, case-sensitive method and on the percent-decoded path, with the
// query and any absolute-form scheme and authority set aside. Unclean paths such as "//ping" or
// "/./ping" are not cleaned at request time. HEAD does not fall back to a GET route. "/ping//"
// gets a 404 rather than a redirect. Every miss runs the not-found chain, still behind the
// middleware.
TEST(RouterDispatch, PicksTheChainByExactMethodAndDecodedPath) {
    std::string trace;
    Router router;
    router.addMiddleware({tracedMiddleware(trace, "mw")});
    router.registerRoute("GET", "/ping", {traced(trace, "ping")});
    router.setNotFoundHandlers({traced(trace, "fallback")});

    struct Case {
        std::string_view method, target, trace;
        int status;
    };
    // Both expected traces open and close with "mw", so the middleware wraps the not-found chain
    // as well as the route.
    const std::string kPing = "mw< ping >mw ";
    const std::string kFallback = "mw< fallback >mw ";
    for (const auto& c : {
             Case{"GET", "/ping", kPing, 200},
             Case{"GET", "/ping?x=1", kPing, 200},
             Case{"GET", "/ping?", kPing, 200},
             Case{"GET", "/p%69ng", kPing, 200},
             Case{"GET", "http://example.test/ping", kPing, 200},
             Case{"GET", "/ping//", kFallback, 404},
             Case{"GET", "//ping", kFallback, 404},
             Case{"GET", "/./ping", kFallback, 404},
             Case{"GET", "/PING", kFallback, 404},
             Case{"GET", "/", kFallback, 404},
             Case{"GET", "/pin", kFallback, 404},
             Case{"GET", "/ping/x", kFallback, 404},
             Case{"HEAD", "/ping", kFallback, 404},
             Case{"HEAD", "/ping/", kFallback, 404},
             Case{"POST", "/ping", kFallback, 404},
             Case{"get", "/ping", kFallback, 404},
             Case{"OPTIONS", "/ping", kFallback, 404},
         }) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
        // One router and one trace serve every case, so the trace is emptied before each request.
        trace.clear();
        auto w = serve(router, c.method, c.target);
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(w.status(), c.status);
    }
}

// A route that neither writes nor sends still has its recorded status sent: 200 by default, or 201
// when only setStatus was called. Either way the body stays empty.
TEST(RouterDispatch, ARouteChainThatWritesNothingSendsItsStatusWithoutBody) {
    Router router;
    router.registerRoute("GET", "/quiet", {[](RequestContext&) {}});
    router.registerRoute("GET", "/created", {[](RequestContext& c) { c.writer().setStatus(201); }});

    auto quiet = serve(router, "GET", "/quiet");
    EXPECT_EQ(quiet.status(), 200);
    EXPECT_EQ(quiet.body, "");
    // No Content-Type or other header is added to an empty route answer, unlike the not-found
    // default.
    EXPECT_TRUE(quiet.sentHeaders.empty());

    auto created = serve(router, "GET", "/created");
    EXPECT_EQ(created.status(), 201);
    EXPECT_EQ(created.body, "");
}

TEST(RouterDispatch, StatusStartsAt200OnARouteAnd404OnTheNotFoundChain) {
    std::vector<int> seen;
    // The status is read when the handler starts, before anything in the chain can change it.
    Handler record = [&seen](RequestContext& c) { seen.push_back(c.writer().currentStatus()); };
    Router router;
    router.registerRoute("GET", "/ping", {record});
    router.setNotFoundHandlers({record});
    (void)serve(router, "GET", "/ping");
    (void)serve(router, "GET", "/elsewhere");
    // The route chain starts at 200 and the not-found chain at 404 for "/elsewhere".
    EXPECT_EQ(seen, (std::vector<int>{200, 404}));
}

// The default "404 page not found" body with text/plain goes out only when the chain left the
// status at 404 and neither sent the header nor wrote. A Content-Type set on its own is replaced
// by text/plain. A 304, a header already sent, or a body of the chain's own is left as the chain
// made it.
TEST(RouterNotFound, AnswersThePlainTextDefaultWhenTheChainLeftThe404) {
    struct Case {
        std::string_view name;
        Handler handler;
        int status;
        std::string_view contentType, body;
    };
    // The content type and body left empty are the cases where the router added nothing of its
    // own.
    const std::vector<Case> cases = {
        {"writes nothing", [](RequestContext&) {}, 404, "text/plain", "404 page not found"},
        {"sets a content type only",
         [](RequestContext& c) { c.writer().headerMap().set("Content-Type", "text/html"); }, 404,
         "text/plain", "404 page not found"},
        {"sets 304 without a body", [](RequestContext& c) { c.writer().setStatus(304); }, 304, "",
         ""},
        {"sends the 404 header itself", [](RequestContext& c) { c.writer().sendHeaderNow(); }, 404,
         "", ""},
        {"writes its own body",
         [](RequestContext& c) {
             // The status is set before writing, because the first write sends the header with
             // whatever status is recorded at that moment.
             c.writer().setStatus(200);
             c.writer().emitText("page");
         },
         200, "", "page"},
        {"writes its own 404 body", [](RequestContext& c) { c.writer().emitText("gone\n"); }, 404,
         "", "gone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh router, so the not-found chain of an earlier case never runs for
        // a later one.
        Router router;
        router.setNotFoundHandlers({c.handler});
        auto w = serve(router, "GET", "/missing");
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(header(w, "Content-Type"), c.contentType);
        EXPECT_EQ(w.body, c.body);
    }
}

// With nothing registered at all, every method and path still gets the default answer.
TEST(RouterNotFound, WithoutHandlersAnswersTheDefault) {
    Router router;
    auto w = serve(router, "DELETE", "/anything");
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body, "404 page not found");
    // 18 bytes: the body has no trailing newline.
    EXPECT_EQ(w.body.size(), 18u);
    // values() must return exactly one entry, so the Content-Type header is sent once and not
    // repeated.
    EXPECT_EQ(w.sentHeaders.values("Content-Type"), std::vector<std::string_view>{"text/plain"});
}

// An empty contentType or body means the redirect must carry no Content-Type header or no body.
struct RedirectCase {
    std::string_view method, target;
    int status;
    std::string_view location, contentType, body;
};

void expectRedirect(const Router& router, const http::Request& request, const RedirectCase& c) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    auto w = serve(router, request);
    EXPECT_EQ(w.status(), c.status);
    // Comparing against a one-element vector checks that exactly one Location header is sent.
    EXPECT_EQ(w.sentHeaders.values("Location"), std::vector<std::string_view>{c.location});
    EXPECT_EQ(header(w, "Content-Type"), c.contentType);
    EXPECT_EQ(w.body, c.body);
}

// A GET for the other form of a registered path gets a 301 with a small HTML link; other methods
// get a 307 with no body. HEAD keeps the HTML content type, but its body is empty. The query is
// kept as sent, even a bare "?". "%2F" decodes to a slash, so it counts as a trailing slash. In
// the body the href escapes &, <, >, ' and ", while Location carries those characters unchanged.
TEST(TrailingSlashRedirect, PointsAtTheRoutePathAndKeepsTheQuery) {
    bool ran = false;
    Handler mark = [&ran](RequestContext&) { ran = true; };
    Router router;
    // Middleware and the not-found chain also set ran, so if ran is still false the redirect ran
    // no middleware either.
    router.addMiddleware({mark});
    router.setNotFoundHandlers({mark});
    for (auto method : {"GET", "POST", "HEAD", "PUT"})
        router.registerRoute(method, "/ping", {mark});
    // Registered with its final slash, "/dir" is redirected to add the slash rather than drop it.
    router.registerRoute("GET", "/dir/", {mark});
    router.registerRoute("GET", "/caf\xC3\xA9", {mark});

    constexpr std::string_view kHtml = "text/html; charset=utf-8";
    for (const auto& c : {
             RedirectCase{"GET", "/ping/", 301, "/ping", kHtml,
                          "<a href=\"/ping\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "/ping/?a=1&b=2", 301, "/ping?a=1&b=2", kHtml,
                          "<a href=\"/ping?a=1&amp;b=2\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "/ping/?", 301, "/ping?", kHtml,
                          "<a href=\"/ping?\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "/ping%2F", 301, "/ping", kHtml,
                          "<a href=\"/ping\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "/ping/?q=<'\">", 301, "/ping?q=<'\">", kHtml,
                          "<a href=\"/ping?q=&lt;&#39;&#34;&gt;\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "http://example.test/ping/?x", 301, "http://example.test/ping?x",
                          kHtml,
                          "<a href=\"http://example.test/ping?x\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "/dir", 301, "/dir/", kHtml,
                          "<a href=\"/dir/\">Moved Permanently</a>.\n\n"},
             RedirectCase{"GET", "/caf%C3%A9/", 301, "/caf%C3%A9", kHtml,
                          "<a href=\"/caf%C3%A9\">Moved Permanently</a>.\n\n"},
             RedirectCase{"POST", "/ping/", 307, "/ping", "", ""},
             RedirectCase{"PUT", "/ping/?a", 307, "/ping?a", "", ""},
             RedirectCase{"HEAD", "/ping/", 307, "/ping", kHtml, ""},
         }) {
        expectRedirect(router, makeRequest(c.method, c.target), c);
    }
    EXPECT_FALSE(ran) << "a redirect runs no handler";
    // 40 bytes for "/ping" in the fixed wrapper. 52 bytes for "/ping?a=1&amp;b=2": 12 more
    // characters, counting the & as its five-character escape.
    EXPECT_EQ(serve(router, "GET", "/ping/").body.size(), 40u);
    EXPECT_EQ(serve(router, "GET", "/ping/?a=1&b=2").body.size(), 52u);
}

TEST(TrailingSlashRedirect, WritesBytesAbove0x7FInTheLocationAsLowerCaseEscapes) {
    Router router;
    router.registerRoute("GET", "/ping", {[](RequestContext&) {}});
    // The target, raw query and query mark are set by hand so the query holds raw bytes above 0x7F
    // as they stand.
    auto request = makeRequest("GET", "/ping/");
    request.target = "/ping/?q=\xC3\xA9";
    request.rawQuery = "q=\xC3\xA9";
    request.hasQueryMark = true;
    // Location escapes each raw byte in lower case, while the body's href carries the same bytes
    // unescaped.
    expectRedirect(router, request,
                   {"GET", "/ping/?q=\xC3\xA9", 301, "/ping?q=%c3%a9", "text/html; charset=utf-8",
                    "<a href=\"/ping?q=\xC3\xA9\">Moved Permanently</a>.\n\n"});
}

TEST(TrailingSlashRedirect, SendsNoBodyWhenAContentTypeIsAlreadySet) {
    Router router;
    router.registerRoute("GET", "/ping", {[](RequestContext&) {}});
    FakeWriter w;
    // The Content-Type is set on the writer before serveRequest, so the redirect keeps it and
    // writes no HTML body.
    w.headers().set("Content-Type", "text/plain");
    router.serveRequest(w, makeRequest("GET", "/ping/"));
    EXPECT_EQ(w.status(), 301);
    EXPECT_EQ(w.sentHeaders.get("Location"), "/ping");
    EXPECT_EQ(w.sentHeaders.get("Content-Type"), "text/plain");
    EXPECT_EQ(w.body, "");
}

// The root path has no shorter form to redirect to. A CONNECT request is never redirected, even
// though "/tunnel" is registered.
TEST(TrailingSlashRedirect, IsNeverGivenForTheRootOrConnect) {
    Router router;
    router.registerRoute("GET", "/", {[](RequestContext&) {}});
    router.registerRoute("GET", "/a", {[](RequestContext&) {}});
    router.registerRoute("CONNECT", "/tunnel", {[](RequestContext&) {}});
    EXPECT_EQ(serve(router, "GET", "/").status(), 200);

    // The target is in authority form, so the path is set by hand to one that would otherwise
    // redirect.
    auto connect = makeRequest("CONNECT", "example.test:443");
    connect.path = "/tunnel/";
    EXPECT_EQ(serve(router, connect).status(), 404);
}

TEST(TrailingSlashRedirect, HonoursAForwardedPrefixOnlyFromATrustedProxy) {
    Router router;  // a new router trusts every IPv4 peer
    router.registerRoute("GET", "/ping", {[](RequestContext&) {}});
    auto request = makeRequest("GET", "/ping/");
    struct Case {
        std::string_view prefix, location;
    };
    // The prefix is normalized before use: one leading slash is added, a trailing slash is
    // dropped, and "", "." and "/" add nothing. A run of leading slashes becomes one slash, and
    // backslashes are percent-escaped, so Location always stays a path on this host.
    for (const auto& c : {
             Case{"/api", "/api/ping"},
             Case{"api/v1/", "/api/v1/ping"},
             Case{"", "/ping"},
             Case{".", "/ping"},
             Case{"/", "/ping"},
             // Whatever the proxy sends, the location stays on this host.
             Case{"//evil.example", "/evil.example/ping"},
             Case{"\\\\evil.example", "/%5C%5Cevil.example/ping"},
         }) {
        SCOPED_TRACE(c.prefix);
        request.headers.set("X-Forwarded-Prefix", c.prefix);
        EXPECT_EQ(serve(router, request).sentHeaders.get("Location"), c.location);
    }

    request.headers.set("X-Forwarded-Prefix", "/api");
    // nullopt means the list was accepted. An empty list trusts no peer, so the prefix is ignored.
    ASSERT_EQ(router.setTrustedProxies({}), std::nullopt);
    EXPECT_EQ(serve(router, request).sentHeaders.get("Location"), "/ping");

    ASSERT_EQ(router.setTrustedProxies({"10.0.0.0/8"}), std::nullopt);
    EXPECT_EQ(serve(router, request).sentHeaders.get("Location"), "/ping");
    request.peerIp = "10.9.8.7";
    EXPECT_EQ(serve(router, request).sentHeaders.get("Location"), "/api/ping");
}

TEST(RouterTrustedProxies, RejectsAnEntryThatIsNeitherAddressNorRangeAndKeepsTheOldList) {
    Router router;
    router.registerRoute("GET", "/ping", {[](RequestContext&) {}});
    ASSERT_EQ(router.setTrustedProxies({"127.0.0.1", "::1", "2001:db8::/32", "10.0.0.0/8"}),
              std::nullopt);
    // A host name is refused, and so are mask bits past 32 for IPv4 or past 128 for IPv6, an empty
    // or non-numeric mask, and an empty entry.
    for (const auto* bad : {"localhost", "10.0.0.0/33", "::1/129", "10.0.0.0/", "1.2.3.4/x", ""}) {
        SCOPED_TRACE(bad);
        // The whole list is refused, even its valid first entry, and the error names the first bad
        // entry.
        EXPECT_EQ(router.setTrustedProxies({"192.168.0.0/16", bad}),
                  "invalid CIDR address: " + std::string(bad));
    }
    auto request = makeRequest("GET", "/ping/");
    request.headers.set("X-Forwarded-Prefix", "/api");
    EXPECT_EQ(serve(router, request).sentHeaders.get("Location"), "/api/ping")
        << "127.0.0.1 is still trusted";
}

TEST(RouterChains, MiddlewareRunAroundTheHandlersInOrder) {
    std::string trace;
    Router router;
    router.addMiddleware({tracedMiddleware(trace, "a"), tracedMiddleware(trace, "b")});
    router.registerRoute("GET", "/x", {traced(trace, "h1"), traced(trace, "h2")});
    (void)serve(router, "GET", "/x");
    // Middleware run in the order added and wrap the route's handlers, which run one after another
    // in the order given.
    EXPECT_EQ(trace, "a< b< h1 h2 >b >a ");
}

TEST(RouterChains, EveryHandlerRunsOnceWhetherOrNotItProceeds) {
    std::string trace;
    Router router;
    router.registerRoute("GET", "/x",
                         {tracedMiddleware(trace, "a"), traced(trace, "plain"),
                          tracedMiddleware(trace, "b"), traced(trace, "last")});
    (void)serve(router, "GET", "/x");
    // "plain" does not proceed, yet "b" still runs after it. "last" runs once, inside "b", and is
    // not run again when control unwinds back through "a".
    EXPECT_EQ(trace, "a< plain b< last >b >a ");
}

TEST(RouterChains, HaltStopsTheRestOfTheChainAtEveryLevel) {
    std::string trace;
    Router router;
    router.registerRoute("GET", "/halt",
                         {tracedMiddleware(trace, "outer"),
                          [&trace](RequestContext& c) {
                              trace += "stop ";
                              c.halt();
                          },
                          traced(trace, "never")});
    router.registerRoute(
        "GET", "/deny", {[](RequestContext& c) { c.haltWithStatus(401); }, traced(trace, "never")});
    (void)serve(router, "GET", "/halt");
    // halt stops "never" from running, but the rest of "outer" after its proceed still runs.
    EXPECT_EQ(trace, "outer< stop >outer ");

    trace.clear();
    auto w = serve(router, "GET", "/deny");
    EXPECT_EQ(trace, "");
    // haltWithStatus sets the status and stops the chain, and the status is sent without a body.
    EXPECT_EQ(w.status(), 401);
    EXPECT_EQ(w.body, "");
}

TEST(RouterChains, PositionCountsFromMinusOneToTheEndOrTheHalt) {
    std::vector<int> positions;
    Handler note = [&positions](RequestContext& c) { positions.push_back(c.position()); };
    Router router;
    router.registerRoute("GET", "/x",
                         {[&positions](RequestContext& c) {
                              positions.push_back(c.position());
                              c.proceed();
                              positions.push_back(c.position());
                          },
                          note, note});
    router.registerRoute("GET", "/halted",
                         {[&positions](RequestContext& c) {
                              c.proceed();
                              positions.push_back(c.position());
                          },
                          [](RequestContext& c) { c.halt(); }});
    (void)serve(router, "GET", "/x");
    // The first handler reads 0, each note reads its own index, and once proceed returns past the
    // last of three handlers the first reads 3, the chain length.
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3}));
    positions.clear();
    (void)serve(router, "GET", "/halted");
    // After a halt deeper in the chain, the position reads kHaltedPosition rather than an index.
    EXPECT_EQ(positions, (std::vector<int>{kHaltedPosition}));
}

TEST(RouterChains, HoldUpTo62Handlers) {
    int calls = 0;
    Handler count = [&calls](RequestContext&) { ++calls; };
    Router router;
    // 60 middleware plus 2 route handlers make exactly 62, which is accepted and all run.
    router.addMiddleware(std::vector<Handler>(60, count));
    router.registerRoute("GET", "/full", std::vector<Handler>(2, count));
    (void)serve(router, "GET", "/full");
    EXPECT_EQ(calls, 62);

    struct Case {
        std::string_view name;
        std::function<void(Router&)> step;
    };
    for (const auto& c : {
             Case{"route",
                  [&](Router& r) {
                      r.registerRoute("GET", "/over", {count, count, count});
                  }},
             Case{"not-found handlers",
                  [&](Router& r) {
                      r.setNotFoundHandlers({count, count, count});
                  }},
             Case{"middleware",
                  [&](Router& r) {
                      r.addMiddleware({count, count, count});
                  }},
         }) {
        SCOPED_TRACE(c.name);
        // Copying the full router lets each case add three more handlers to a chain already at 62,
        // without one case changing another.
        Router over = router;
        try {
            c.step(over);
            ADD_FAILURE() << "63 handlers were accepted";
        } catch (const Fault& fault) {
            // Going over the limit throws a Fault, whether the handlers come from a route, the
            // not-found chain or more middleware.
            EXPECT_STREQ(fault.what(), "too many handlers");
        }
    }
}

TEST(RouterChains, ARouteKeepsTheMiddlewareOfItsRegistration) {
    std::string trace;
    Router router;
    router.addMiddleware({tracedMiddleware(trace, "a")});
    router.registerRoute("GET", "/early", {traced(trace, "early")});
    router.setNotFoundHandlers({traced(trace, "fallback")});
    router.addMiddleware({tracedMiddleware(trace, "b")});
    router.registerRoute("GET", "/late", {traced(trace, "late")});

    (void)serve(router, "GET", "/early");
    // "/early" keeps only "a", the middleware present when it was registered.
    EXPECT_EQ(trace, "a< early >a ");
    trace.clear();
    (void)serve(router, "GET", "/late");
    EXPECT_EQ(trace, "a< b< late >b >a ");
    trace.clear();
    (void)serve(router, "GET", "/missing");
    // The not-found chain was set before "b" was added, yet it runs behind both "a" and "b".
    EXPECT_EQ(trace, "a< b< fallback >b >a ");
}

TEST(RouterRegistration, RefusesBadRoutes) {
    Handler h = [](RequestContext&) {};
    struct Case {
        std::string_view method, path;
        std::vector<Handler> handlers;
        std::string_view error;
    };
    for (const auto& c : {
             Case{"GET", "ping", {h}, "path must begin with '/'"},
             Case{"GET", "", {h}, "path must begin with '/'"},
             Case{"", "/ping", {h}, "HTTP method can not be empty"},
             Case{"GET", "/ping", {}, "there must be at least one handler"},
             Case{"GET", "/taken", {h}, "handlers are already registered for path '/taken'"},
             Case{"GET", "/a/../taken", {h}, "handlers are already registered for path '/taken'"},
         }) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
        Router router;
        // Each case starts from a fresh router that already holds GET "/taken", so the duplicate
        // cases have something to collide with.
        router.registerRoute("GET", "/taken", {h});
        try {
            router.registerRoute(c.method, c.path, c.handlers);
            ADD_FAILURE() << "accepted";
        } catch (const Fault& fault) {
            EXPECT_EQ(fault.what(), c.error);
        }
    }
}

TEST(RouterRegistration, CleansTheRoutePathAndKeepsItsFinalSlash) {
    Router router;
    // Registration cleans doubled slashes and "." segments but keeps the final slash, giving
    // "/a/b/c/".
    router.registerRoute("GET", "/a//b/./c/", {[](RequestContext&) {}});
    router.registerRoute("POST", "/taken", {[](RequestContext&) {}});
    // The same path under another method does not count as a duplicate.
    router.registerRoute("GET", "/taken", {[](RequestContext&) {}});  // another method's table
    EXPECT_EQ(serve(router, "GET", "/a/b/c/").status(), 200);
    // Request paths are not cleaned, so only the cleaned spelling matches.
    EXPECT_EQ(serve(router, "GET", "/a//b/./c/").status(), 404);
    EXPECT_EQ(serve(router, "GET", "/a/b/c").status(), 301);
}

// Each request starts with no stored values, no errors and a 200 status, whatever the previous
// request left.
TEST(RouterContext, NothingOfOneRequestReachesTheNext) {
    std::vector<std::string> seen;
    Router router;
    router.registerRoute("GET", "/x", {[&seen](RequestContext& c) {
                             seen.push_back(c.fetchValue("key") ? "value" : "none");
                             seen.push_back(std::to_string(c.errors().size()));
                             c.storeValue("key", 1);
                             c.attachError("failed");
                             c.writer().setStatus(503);
                         }});
    // Each request gets the 503 it set itself.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(serve(router, "GET", "/x").status(), 503);
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "0", "none", "0", "none", "0"}));
}

// Forty keys are stored on each request, yet the next request finds none of them.
TEST(RouterContext, ValuesOfManyKeysOrEmptyValuesReachNoLaterRequest) {
    std::vector<std::size_t> seen;
    Router router;
    router.registerRoute("GET", "/x", {[&seen](RequestContext& c) {
                             std::size_t found = 0;
                             for (int k = 0; k < 40; ++k)
                                 if (c.fetchValue("key" + std::to_string(k))) ++found;
                             seen.push_back(found);
                             for (int k = 0; k < 40; ++k)
                                 c.storeValue("key" + std::to_string(k), k);
                             // Storing an empty std::any makes fetchValue report nothing for that
                             // key.
                             c.storeValue("key0", std::any());
                             seen.push_back(c.fetchValue("key0") ? 1 : 0);
                         }});
    for (int i = 0; i < 3; ++i) (void)serve(router, "GET", "/x");
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0}));
}

TEST(RouterContext, AFetchedValueStaysWhereItIsWhileMoreAreStored) {
    std::vector<std::string> seen;
    Router router;
    router.registerRoute(
        "GET", "/x", {[&seen](RequestContext& c) {
            c.storeValue("first", std::string("kept"));
            // This pointer is kept while 100 more values are stored, so storing must not move
            // existing entries.
            std::any* first = c.fetchValue("first");
            for (int k = 0; k < 100; ++k) c.storeValue("k" + std::to_string(k), k);
            seen.push_back(std::any_cast<std::string>(*first));
            seen.push_back(std::to_string(std::any_cast<int>(*c.fetchValue("k99"))));
        }});
    (void)serve(router, "GET", "/x");
    EXPECT_EQ(seen, (std::vector<std::string>{"kept", "99"}));
}

// A Fault thrown inside the chain reaches the caller of serve. The next request on the same router
// still runs its chain and writes its body.
TEST(RouterContext, AFailureThatEscapesTheChainStillReturnsTheContext) {
    Router router;
    router.registerRoute("GET", "/throw", {[](RequestContext&) { throw Fault("escaped"); }});
    router.registerRoute("GET", "/ok", {[](RequestContext& c) { c.writer().emitText("ok"); }});
    EXPECT_THROW((void)serve(router, "GET", "/throw"), Fault);
    EXPECT_EQ(serve(router, "GET", "/ok").body, "ok");
}

TEST(RouterContext, ConcurrentRequestsNeverShareAContext) {
    Router router;
    router.registerRoute(
        "GET", "/echo", {[](RequestContext& c) {
            c.storeValue("query", c.request().rawQuery);
            std::this_thread::yield();
            c.writer().emitText(std::any_cast<std::string>(*c.fetchValue("query")));
        }});
    constexpr int kThreads = 8;
    constexpr int kRequests = 200;
    // One counter per thread, so no two threads ever write the same element.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                const std::string query = std::to_string(t) + "-" + std::to_string(i);
                if (serve(router, "GET", "/echo?" + query).body != query) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace frontserver::router
