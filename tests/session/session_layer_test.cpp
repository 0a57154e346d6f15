/*
 * Tests the session middleware made by makeSessionLayer by driving it through a Router with a
 * FakeWriter, then comparing status, headers and body as a client would see them. The fixture
 * gives each test a CookieSessionStore whose clock reads the field now_, so a test ages cookies by
 * changing that field between requests. Handlers reach a session through sessionFor, which should
 * give a handle only for the layer's own names and only while the request is inside that layer. A
 * cookie issued by one request is cut to its name=value pair and sent back on a later one.
 */
#include "session/session_layer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "router/fault_recovery.h"
#include "router/router.h"
#include "support/fake_writer.h"
#include "support/wire.h"

namespace frontserver::session {
namespace {

using frontserver::testing::CaptureDescriptor;
using frontserver::testing::FakeWriter;

// Signs the cookies of store_; the test with a foreign store uses a different key, so its
// signatures fail to verify here.
constexpr SessionAuthKey kKey{'l', 'a', 'y', 'e', 'r', '!'};
// Start of the fixture clock; the cookie-set test also runs at kNow + 2592001, one second beyond
// the 2592000-second Max-Age that a saved session's cookie carries.
constexpr std::int64_t kNow = 1'700'000'000;

// Target and path are the same string, so no query is involved; each entry of cookies becomes its
// own Cookie header, so a list of two gives two headers.
http::Request get(std::string path, const std::vector<std::string>& cookies = {}) {
    http::Request request;
    request.method = "GET";
    request.target = request.path = std::move(path);
    request.peerIp = "127.0.0.1";
    for (const auto& cookie : cookies) request.headers.add("Cookie", cookie);
    return request;
}

// What a client sees of a response.
struct Seen {
    int status = 0;
    std::vector<http::HeaderMap::Field> headers;
    std::string body;

    // Headers are compared in order and by exact name and value, so a reordered or re-cased header
    // counts as a different response.
    friend bool operator==(const Seen& a, const Seen& b) {
        if (a.status != b.status || a.body != b.body || a.headers.size() != b.headers.size())
            return false;
        for (std::size_t i = 0; i < a.headers.size(); ++i)
            if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value)
                return false;
        return true;
    }
};

// The cookie pairs ("name=value") of the response's Set-Cookie headers.
std::vector<std::string> cookiesSet(const Seen& seen) {
    // Each value is cut at its first ';', which drops attributes such as Path and Max-Age; a value
    // without ';' is kept whole because find gives npos.
    std::vector<std::string> pairs;
    for (const auto& field : seen.headers)
        if (field.name == "Set-Cookie")
            pairs.push_back(field.value.substr(0, field.value.find(';')));
    return pairs;
}

class SessionLayerTest : public ::testing::Test {
protected:
    // Headers come from sentHeaders, the map as it stood when the status was handed over, and the
    // status is 0 when the chain never set one.
    Seen serve(const router::Router& router, const http::Request& request) {
        FakeWriter w;
        router.serveRequest(w, request);
        const auto fields = w.sentHeaders.fields();
        return {w.status().value_or(0), {fields.begin(), fields.end()}, w.body};
    }

    // No routes are added, so each request passes the middleware in the order given and then lands
    // in the not-found handlers.
    router::Router routerWith(std::vector<router::Handler> middleware,
                              std::vector<router::Handler> handlers) {
        router::Router router;
        router.addMiddleware(std::move(middleware));
        router.setNotFoundHandlers(std::move(handlers));
        return router;
    }

    std::int64_t now_ = kNow;
    CookieSessionStore store_{kKey, [this] { return now_; }};
    // Declared after store_, so the store exists when the layer is made from it; this layer
    // answers to two cookie names.
    const router::Handler layer_ = makeSessionLayer({"vyl-sys", "acc-log"}, store_);
};

TEST_F(SessionLayerTest, ASavedSessionComesBackWithItsCookie) {
    const auto handler = [](router::RequestContext& c) {
        SessionHandle* session = sessionFor(c, "vyl-sys");
        ASSERT_NE(session, nullptr);
        if (c.request().path == "/login") {
            EXPECT_TRUE(session->session().isNew);
            session->set("user", "anna");
            ASSERT_EQ(session->save(), std::nullopt);
        }
        const nlohmann::json* user = session->get("user");
        c.writer().setStatus(200);
        (void)c.writer().emitText(user == nullptr ? "nobody" : user->get<std::string>());
    };
    const auto router = routerWith({layer_}, {handler});

    // The first request saves a new session, so exactly one Set-Cookie comes back; a request an
    // hour later carrying that pair among other cookies reads the value without a cookie being
    // re-issued.
    const auto login = serve(router, get("/login"));
    ASSERT_EQ(login.headers.size(), 1u);
    EXPECT_EQ(login.headers[0].name, "Set-Cookie");
    const std::string& setCookie = login.headers[0].value;
    // The store adds the whole path and an expiry 2592000 seconds (Max-Age, 30 days) after kNow.
    EXPECT_EQ(setCookie.substr(setCookie.find(';')),
              "; Path=/; Expires=Thu, 14 Dec 2023 22:13:20 GMT; Max-Age=2592000");
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_EQ(cookie.rfind("vyl-sys=", 0), 0u);

    now_ += 3600;
    const auto later = serve(router, get("/profile", {"theme=dark; " + cookie}));
    EXPECT_EQ(later.body, "anna");
    EXPECT_TRUE(later.headers.empty()) << "a session that was only read is not written back";

    EXPECT_EQ(serve(router, get("/profile")).body, "nobody");
}

TEST_F(SessionLayerTest, ACookieUnderAnotherKeyIsLoggedOnceAndTheRequestGoesOn) {
    // Same clock, other key: this store issues a cookie of valid shape whose signature store_
    // rejects.
    const CookieSessionStore foreign(SessionAuthKey{'o', 't', 'h', 'e', 'r', '!'},
                                     [this] { return now_; });
    const auto save = [](router::RequestContext& c) {
        sessionFor(c, "vyl-sys")->set("user", "mallory");
        ASSERT_EQ(sessionFor(c, "vyl-sys")->save(), std::nullopt);
    };
    const auto forged =
        cookiesSet(serve(routerWith({makeSessionLayer({"vyl-sys"}, foreign)}, {save}), get("/")));
    ASSERT_EQ(forged.size(), 1u);

    const auto reader = [](router::RequestContext& c) {
        auto* session = sessionFor(c, "vyl-sys");
        const bool known = session->get("user") != nullptr;
        // A rejected cookie is treated like no cookie: the handle holds a new, empty session.
        EXPECT_TRUE(session->session().isNew);
        EXPECT_EQ(session->get("user"), nullptr);
        (void)c.writer().emitText(known ? "known" : "nobody");
    };
    CaptureDescriptor stderrCapture;
    const auto seen = serve(routerWith({layer_}, {reader}), get("/", forged));
    EXPECT_EQ(seen.body, "nobody");
    const std::string logged = stderrCapture.text();
    // The first 20 characters of the capture are skipped and the rest must be exactly one line, so
    // the failure is logged once even though the handler calls get twice.
    EXPECT_EQ(logged.substr(std::min<std::size_t>(20, logged.size())),
              "[sessions] ERROR! the cookie value's signature is not valid\n");
}

TEST_F(SessionLayerTest, SessionCookiesThatNoHandlerReadsChangeNothing) {
    // A good cookie of each name, issued by a handler that saved a session.
    const auto issue = [&](router::RequestContext& c) {
        for (int i = 0; i < 2; ++i) {
            auto* session = sessionFor(c, i == 0 ? "vyl-sys" : "acc-log");
            session->set("k", i);
            ASSERT_EQ(session->save(), std::nullopt);
        }
    };
    // Each name gets its own saved session, so good holds one valid vyl-sys pair and one valid
    // acc-log pair.
    const auto good = cookiesSet(serve(routerWith({layer_}, {issue}), get("/")));
    ASSERT_EQ(good.size(), 2u);

    const auto plain = [](router::RequestContext& c) {
        c.writer().headerMap().set("Content-Type", "text/plain");
        (void)c.writer().emitText("hello");
    };
    const auto router = routerWith({router::FaultRecovery(), layer_}, {plain});
    // The answer to a request without cookies is the reference that every cookie set below must
    // reproduce exactly.
    const Seen expected = serve(router, get("/page"));
    ASSERT_EQ(expected.status, 404);  // the not-found chain's preset status
    // Valid pairs, undecodable values, a 5000-byte value, a value with an extra byte appended and
    // a malformed one; the handler never asks for a session, so none of them may show in the
    // response.
    const std::vector<std::vector<std::string>> cookieSets = {
        {good[0], good[1]},
        {"vyl-sys=garbage; acc-log=%%%"},
        {"vyl-sys=" + std::string(5000, 'A')},
        {good[0] + "x", "acc-log=1.2.3"},
    };
    // Age 0 keeps the good cookies fresh; 2592001 is one second past their 2592000-second Max-Age.
    for (auto age : {0, 2592001}) {
        now_ = kNow + age;
        for (const auto& cookies : cookieSets) {
            SCOPED_TRACE(::testing::PrintToString(cookies) + " at age " + std::to_string(age));
            CaptureDescriptor stderrCapture;
            EXPECT_EQ(serve(router, get("/page", cookies)), expected);
            EXPECT_EQ(stderrCapture.text(), "");
        }
    }
}

TEST_F(SessionLayerTest, HandlesExistOnlyForTheLayersNamesAndOnlyInsideIt) {
    std::vector<std::string> seen;
    // Runs before the layer, so it finds no handle either before or after the layer's part of the
    // chain.
    const auto outer = [&](router::RequestContext& c) {
        seen.push_back(sessionFor(c, "vyl-sys") == nullptr ? "before: none" : "before: handle");
        c.proceed();
        seen.push_back(sessionFor(c, "vyl-sys") == nullptr ? "after: none" : "after: handle");
    };
    const auto handler = [&](router::RequestContext& c) {
        auto* first = sessionFor(c, "vyl-sys");
        auto* second = sessionFor(c, "acc-log");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->name(), "vyl-sys");
        EXPECT_EQ(second->name(), "acc-log");
        EXPECT_FALSE(first->changed());
        EXPECT_EQ(sessionFor(c, "other"), nullptr);
        // The name differs from vyl-sys only in case, which is enough to find no handle.
        EXPECT_EQ(sessionFor(c, "Vyl-sys"), nullptr);
        seen.push_back("handler");
    };
    const auto router = routerWith({outer, layer_}, {handler});
    (void)serve(router, get("/"));
    EXPECT_EQ(seen, (std::vector<std::string>{"before: none", "handler", "after: none"}));
}

TEST_F(SessionLayerTest, AnInnerLayerHandsTheOuterOneBack) {
    CookieSessionStore other(kKey);
    std::vector<std::string> seen;
    const auto probe = [&](router::RequestContext& c) {
        c.proceed();
        seen.push_back(sessionFor(c, "outer") != nullptr ? "outer" : "none");
    };
    const auto handler = [&](router::RequestContext& c) {
        // Inside the inner layer only its own name resolves: the outer layer's handle is hidden.
        seen.push_back(sessionFor(c, "inner") != nullptr && sessionFor(c, "outer") == nullptr
                           ? "inner only"
                           : "wrong");
    };
    const auto router =
        routerWith({makeSessionLayer({"outer"}, store_), probe, makeSessionLayer({"inner"}, other)},
                   {handler});
    (void)serve(router, get("/"));
    // The handler runs first; probe, once the inner layer has returned, finds the outer handle
    // again.
    EXPECT_EQ(seen, (std::vector<std::string>{"inner only", "outer"}));
}

TEST_F(SessionLayerTest, ClearsTheSessionStateWhenALaterHandlerThrows) {
    std::vector<std::string> seen;
    // Between FaultRecovery and the layer: sees the failure pass by after the layer's clearing.
    const auto witness = [&](router::RequestContext& c) {
        try {
            c.proceed();
        } catch (const std::exception&) {
            // Checked in the catch, after the exception has left the layer, so a handle still
            // present here means the layer kept its state through the failure.
            seen.push_back(sessionFor(c, "vyl-sys") == nullptr ? "cleared" : "still there");
            throw;
        }
    };
    const auto failing = [&](router::RequestContext& c) {
        sessionFor(c, "vyl-sys")->set("user", "anna");
        seen.push_back("handler");
        throw std::runtime_error("handler failed");
    };
    CaptureDescriptor stderrCapture;
    const auto router = routerWith({router::FaultRecovery(), witness, layer_}, {failing});
    const auto response = serve(router, get("/"));
    // The order shows the handler ran and the layer cleared its state before the exception reached
    // witness.
    EXPECT_EQ(seen, (std::vector<std::string>{"handler", "cleared"}));
    EXPECT_EQ(response.status, 500);
    // FaultRecovery's 500 carries no headers, so the unsaved change produced no Set-Cookie.
    EXPECT_TRUE(response.headers.empty());
    EXPECT_NE(stderrCapture.text().find("handler failed"), std::string::npos);
}

TEST_F(SessionLayerTest, ConcurrentRequestsKeepTheirOwnSessions) {
    const auto handler = [](router::RequestContext& c) {
        auto* session = sessionFor(c, "vyl-sys");
        const std::string mine = c.request().path;
        // Fifty set/get pairs per request widen the window in which a session shared between
        // threads would show another thread's path.
        for (int i = 0; i < 50; ++i) {
            session->set("path", mine);
            ASSERT_EQ(*session->get("path"), mine);
        }
        ASSERT_EQ(session->save(), std::nullopt);
    };
    const auto router = routerWith({layer_}, {handler});
    std::vector<std::thread> threads;
    // Each thread writes only its own element, ending with the cookie of its last of 20 rounds.
    std::vector<std::string> cookies(8);
    for (std::size_t t = 0; t < cookies.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                FakeWriter w;
                router.serveRequest(w, get("/t" + std::to_string(t)));
                cookies[t] = std::string(w.sentHeaders.get("Set-Cookie"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto reader = [](router::RequestContext& c) {
        (void)c.writer().emitText(sessionFor(c, "vyl-sys")->get("path")->get<std::string>());
    };
    const auto readBack = routerWith({layer_}, {reader});
    for (std::size_t t = 0; t < cookies.size(); ++t) {
        const auto cookie = cookies[t].substr(0, cookies[t].find(';'));
        // Each final cookie must still read back the path of the thread that saved it.
        EXPECT_EQ(serve(readBack, get("/", {cookie})).body, "/t" + std::to_string(t));
    }
}

TEST(SessionLayer, RefusesNamesThatAreNotCookieNames) {
    const CookieSessionStore store(kKey);
    // Empty, or containing a space, ';' or '='; each is rejected even though the other name,
    // acc-log, is valid.
    for (std::string bad : {"", "vyl sys", "vyl;sys", "vyl=sys"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)makeSessionLayer({"acc-log", bad}, store), std::invalid_argument);
    }
    EXPECT_NO_THROW((void)makeSessionLayer({"a", "b", "c", "d", "e", "f"}, store));
}

TEST_F(SessionLayerTest, ManyNamesEachGetAHandle) {
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) names.push_back("s" + std::to_string(i));
    int found = 0;
    const auto handler = [&](router::RequestContext& c) {
        for (const auto& name : names) found += sessionFor(c, name) != nullptr ? 1 : 0;
    };
    (void)serve(routerWith({makeSessionLayer(names, store_)}, {handler}), get("/"));
    EXPECT_EQ(found, 9);
}

}  // namespace
}  // namespace frontserver::session
