/*
 * Checks SessionHandle, the per-request view of one named session, built by SessionHandles over a
 * two-slot array, the shared request and the store. A handle loads its record on first use of its
 * values and keeps a changed flag that a successful save clears. It writes a Set-Cookie only when
 * changed and logs a load error once. handleFor adds cookies to the shared request and rebuilds
 * the handles, so each use starts from an unloaded handle.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/session_layer.h"
#include "support/fake_writer.h"
#include "support/wire.h"

namespace frontserver::session {
namespace {

constexpr SessionAuthKey kKey{'k', 'e', 'y', '-', '4', '2'};
constexpr std::int64_t kNow = 1'700'000'000;
// Two names, one for each slot of storage_.
const std::vector<std::string> kNames{"vyl-sys", "acc-log"};

// Whether text has the shape of pattern, where each "9" stands for any digit.
bool matchesShape(std::string_view text, std::string_view pattern) {
    // Checking the lengths first lets the loop index both strings at the same position. For
    // example, "2023/11/14" matches "9999/99/99" but "2023-11-14" does not.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok =
            pattern[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// A request's handles built the way the layer builds them, without a router around them.
class SessionHandleTest : public ::testing::Test {
protected:
    SessionHandleTest() { writer_.reset(server_); }

    SessionHandle& handleFor(std::vector<std::string> cookies, std::string_view name = "vyl-sys") {
        for (const auto& cookie : cookies) request_.headers.add("Cookie", cookie);
        // emplace destroys any previous SessionHandles before building new ones over the same
        // storage, request, store and writer.
        handles_.emplace(storage_, kNames, request_, store_, writer_);
        // The default name is one of kNames, so find returns a handle here; an unknown name would
        // give null.
        return *handles_->find(name);
    }

    // A cookie as a save of these values would write it.
    std::string cookieWith(const nlohmann::json& values) {
        frontserver::testing::FakeWriter server;
        router::StatusTrackingWriter writer;
        writer.reset(server);
        EXPECT_FALSE(store_.save(writer, {{}, values, {}, true, &store_, "vyl-sys"}));
        const auto header = server.headers().get("Set-Cookie");
        // Keeps the name, giving "vyl-sys=<value>" ready to use directly as a Cookie header.
        return std::string(header.substr(0, header.find(';')));
    }

    std::vector<std::string_view> setCookies() { return server_.headers().values("Set-Cookie"); }

    CookieSessionStore store_{kKey, [] { return kNow; }};
    http::Request request_;
    frontserver::testing::FakeWriter server_;
    router::StatusTrackingWriter writer_;
    std::array<SessionHandle, 2> storage_;
    std::optional<SessionHandles> handles_;
};

// Set, erase (even of a missing key) and clear of a non-empty session mark the handle changed.
// Reading, identifier, setOptions and clearing an empty session do not. Flashes live in an array
// under "_flash" or a given key, and adding to a lone value turns it into an array. Taking removes
// the key and returns its elements; even with none present, this marks the handle changed.
TEST_F(SessionHandleTest, OperationsAndTheChangedFlag) {
    using Json = nlohmann::json;
    const Json stored = {{"user", "anna"}, {"_flash", {"hi"}}};
    struct Case {
        std::string_view what;
        bool fromCookie;  // otherwise the request carries no cookie: an empty session
        std::function<void(SessionHandle&)> operation;
        bool changed;
        Json values;
    };
    const Case cases[] = {
        {"identifier", true, [](auto& h) { EXPECT_EQ(h.identifier(), ""); }, false, stored},
        {"get", true,
         [](auto& h) {
             ASSERT_NE(h.get("user"), nullptr);
             EXPECT_EQ(*h.get("user"), "anna");
             EXPECT_EQ(h.get("missing"), nullptr);
         },
         false, stored},
        {"set a new key",
         true,
         [](auto& h) { h.set("visits", 3); },
         true,
         {{"user", "anna"}, {"_flash", {"hi"}}, {"visits", 3}}},
        {"set replaces",
         true,
         [](auto& h) {
             h.set("user", Json{{"id", 7}});
         },
         true,
         {{"user", {{"id", 7}}}, {"_flash", {"hi"}}}},
        {"erase", true, [](auto& h) { h.erase("user"); }, true, {{"_flash", {"hi"}}}},
        {"erase a missing key", true, [](auto& h) { h.erase("missing"); }, true, stored},
        {"clear", true, [](auto& h) { h.clear(); }, true, Json::object()},
        {"clear an empty session", false, [](auto& h) { h.clear(); }, false, Json::object()},
        {"add a flash",
         true,
         [](auto& h) { h.addFlash("two"); },
         true,
         {{"user", "anna"}, {"_flash", {"hi", "two"}}}},
        {"add a flash under a key",
         false,
         [](auto& h) { h.addFlash(1, "notes"); },
         true,
         {{"notes", {1}}}},
        {"add a flash to a lone value",
         true,
         [](auto& h) {
             h.set("_flash", "lone");
             h.addFlash("two");
         },
         true,
         {{"user", "anna"}, {"_flash", {"lone", "two"}}}},
        {"take flashes",
         true,
         [](auto& h) { EXPECT_EQ(h.takeFlashes(), std::vector<Json>{"hi"}); },
         true,
         {{"user", "anna"}}},
        {"take flashes when there are none", false,
         [](auto& h) { EXPECT_TRUE(h.takeFlashes("notes").empty()); }, true, Json::object()},
        {"take a lone value as flashes",
         true,
         [](auto& h) {
             h.set("user", "anna");
             EXPECT_EQ(h.takeFlashes("user"), std::vector<Json>{"anna"});
         },
         true,
         {{"_flash", {"hi"}}}},
        {"set options", true,
         [](auto& h) {
             CookieOptions options;
             options.path = "/app";
             options.maxAge = 0;
             h.setOptions(options);
             // Options take effect on the record but leave the changed flag unset.
             EXPECT_EQ(h.session().options, options);
         },
         false, stored},
    };
    const std::string cookie = cookieWith(stored);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // handleFor adds to the shared request, so without this, cookies from earlier cases would
        // pile up.
        request_.headers.clear();
        auto& handle = handleFor(c.fromCookie ? std::vector{cookie} : std::vector<std::string>{});
        EXPECT_FALSE(handle.changed());
        c.operation(handle);
        EXPECT_EQ(handle.changed(), c.changed);
        EXPECT_EQ(handle.session().values, c.values);
        EXPECT_EQ(handle.session().isNew, !c.fromCookie);
    }
}

// Nothing loads until values are read, so a save with nothing changed logs no error. The first get
// decodes the bad cookie, logs one timestamped line and leaves an empty new session. Later
// operations and the other handle, which has no cookie, add no line. Nothing is written without a
// save.
TEST_F(SessionHandleTest, LoadsLazilyAndOnlyOnce) {
    frontserver::testing::CaptureDescriptor log;
    auto& handle = handleFor({"vyl-sys=not-a-session"});
    EXPECT_FALSE(handle.changed());
    EXPECT_EQ(handle.save(), std::nullopt);  // nothing changed: nothing to load or write
    EXPECT_EQ(log.text(), "");

    EXPECT_EQ(handle.get("user"), nullptr);
    const std::string line = log.text();
    // The timestamp varies from run to run, so only its shape is compared.
    EXPECT_TRUE(matchesShape(
        line, "9999/99/99 99:99:99 [sessions] ERROR! the cookie value could not be decoded\n"))
        << line;

    handle.set("user", "anna");
    EXPECT_EQ(*handle.get("user"), "anna");
    EXPECT_TRUE(handle.session().isNew);
    EXPECT_EQ(handles_->find("acc-log")->identifier(), "");  // no cookie of its own: no line
    EXPECT_EQ(log.text(), line);
    EXPECT_TRUE(setCookies().empty());
}

// Save writes only when the changed flag is set and clears the flag on success, so a second save
// adds no second header.
TEST_F(SessionHandleTest, SaveWritesOnlyAChangedSession) {
    frontserver::testing::CaptureDescriptor log;
    auto& handle = handleFor({cookieWith({{"user", "anna"}})});
    EXPECT_EQ(handle.save(), std::nullopt);
    EXPECT_TRUE(setCookies().empty());

    handle.set("visits", 1);
    EXPECT_EQ(handle.save(), std::nullopt);
    EXPECT_FALSE(handle.changed());
    ASSERT_EQ(setCookies().size(), 1u);
    EXPECT_EQ(setCookies()[0].substr(0, setCookies()[0].find(';')),
              cookieWith({{"user", "anna"}, {"visits", 1}}));
    EXPECT_EQ(handle.save(), std::nullopt);
    EXPECT_EQ(setCookies().size(), 1u);
    EXPECT_EQ(log.text(), "");
}

// A failed save returns its error without logging. It keeps the flag set and writes nothing, so
// once the values shrink, a later save still writes.
TEST_F(SessionHandleTest, AFailedSaveStaysChangedAndAddsNothing) {
    frontserver::testing::CaptureDescriptor log;
    auto& handle = handleFor({});
    handle.set("big", std::string(4096, 'x'));
    EXPECT_EQ(handle.save(), SessionError::kValueTooLong);
    EXPECT_TRUE(handle.changed());
    EXPECT_TRUE(setCookies().empty());
    EXPECT_EQ(log.text(), "");

    handle.erase("big");
    EXPECT_EQ(handle.save(), std::nullopt);
    EXPECT_EQ(setCookies().size(), 1u);
}

TEST_F(SessionHandleTest, ClearingDropsTheRequestsSessions) {
    auto& handle = handleFor({cookieWith({{"user", "anna"}})});
    handle.set("user", "bob");
    EXPECT_EQ(handles_->find("unknown"), nullptr);
    // Drops the loaded records and any unsaved changes. The handle reference stays usable and
    // rereads the request's cookie on next use.
    handles_->clear();
    EXPECT_FALSE(handle.changed());
    // What was not saved is gone; a later use reads the request's cookie afresh.
    EXPECT_EQ(*handle.get("user"), "anna");
}

}  // namespace
}  // namespace frontserver::session
