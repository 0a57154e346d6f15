/*
 * Checks the cookie-backed session store and its helpers: finding a request cookie by name,
 * building a Set-Cookie header from CookieOptions, and loading, caching and saving session
 * records. The fixture gives the store a clock that reads now_, so a test can move time after a
 * cookie is written. cookieFor saves through a separate writer and cuts the value out of the
 * resulting header. Later tests feed that value back as a request cookie. A load that fails
 * reports a SessionError but still returns a fresh, new record.
 */
#include "session/cookie_session_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "http/date.h"
#include "session/detail/request_cookie.h"
#include "session/detail/set_cookie.h"
#include "support/fake_writer.h"

namespace frontserver::session {
namespace {

// A fixed six-byte key and a fixed issue time make the signed cookies and the dates in expected
// headers reproducible.
constexpr SessionAuthKey kKey{'k', 'e', 'y', '-', '4', '2'};
constexpr std::int64_t kIssued = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Default options with some fields changed.
CookieOptions optionsWith(const std::function<void(CookieOptions&)>& edit) {
    // The edit runs on a local default-constructed copy, so each case states only the fields it
    // changes and no two cases share options.
    CookieOptions options;
    edit(options);
    return options;
}

// Each string becomes its own Cookie header rather than being joined, so cases can test how
// several headers combine.
http::Request requestWithCookies(const std::vector<std::string>& headers) {
    http::Request request;
    request.method = "GET";
    request.target = request.path = "/";
    for (const auto& value : headers) request.headers.add("Cookie", value);
    return request;
}

// Pairs are split on ';' and the whitespace around names and values is trimmed. Names match
// exactly and case-sensitively, and one pair of surrounding double quotes is removed. An entry
// with no '=' is skipped, and only the first '=' separates name from value. The first match wins
// across headers in their order: "a=1" then "vyl-sys=two" gives "two", while "vyl-sys=one;
// vyl-sys=two" gives "one". An empty value is found as "", not as absent.
TEST(RequestCookie, TakesTheFirstCookieOfThatNameFromAllCookieHeaders) {
    struct Case {
        std::vector<std::string> headers;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"a=1"}, std::nullopt},
        {{"vyl-sys=one"}, "one"},
        {{"a=1; vyl-sys=one; vyl-sys=two"}, "one"},
        {{"a=1", "vyl-sys=two"}, "two"},
        {{"vyl-sys=one", "vyl-sys=two"}, "one"},
        {{"  vyl-sys = one ;b=2"}, "one"},
        {{"vyl-sys=\"quoted\""}, "quoted"},
        {{"vyl-sys="}, ""},
        {{"Vyl-sys=one; vyl-sysx=two; xvyl-sys=three"}, std::nullopt},
        {{"vyl-sys; acc-log=1"}, std::nullopt},
        {{";;vyl-sys=a=b"}, "a=b"},
    };
    for (const auto& c : cases) {
        // Labels each failing iteration with its headers, since the comparison alone would not say
        // which case failed.
        SCOPED_TRACE(::testing::PrintToString(c.headers));
        const auto request = requestWithCookies(c.headers);
        EXPECT_EQ(detail::findRequestCookie(request.headers, "vyl-sys"), c.expected);
    }
}

// A name must be non-empty and made only of letters, digits and the listed symbols. Spaces, tabs,
// separators such as ';', '=' and ',', quotes, parentheses and non-ASCII bytes are rejected.
TEST(RequestCookie, NamesAreHttpTokens) {
    for (std::string_view good : {"vyl-sys", "acc-log", "a", "!#$%&'*+-.^_`|~09AZaz"})
        EXPECT_TRUE(detail::isCookieName(good)) << good;
    for (std::string_view bad : {"", "a b", "a;b", "a=b", "a,b", "\"a\"", "a\tb", "ä", "a(b)"})
        EXPECT_FALSE(detail::isCookieName(bad)) << bad;
}

// Attributes appear in the order Path, Domain, Expires, Max-Age, HttpOnly, Secure, SameSite, each
// only when set. Expires is the issue time plus maxAge: 1,700,000,000 + 2,592,000 (30 days) gives
// the December date, and maxAge 60 gives one minute after issue. A maxAge of 0 omits both Expires
// and Max-Age. A negative one writes Max-Age=0 with an Expires one second after the epoch. An
// empty path drops Path, and SameSite::kDefault writes nothing. An INT64_MAX age keeps its Max-Age
// but caps Expires at the last second of year 9999.
TEST(SetCookie, WritesTheAttributesInAFixedOrder) {
    const std::string expires30Days = "Thu, 14 Dec 2023 22:13:20 GMT";
    // Checks the date formatter first, so a wrong date shows up here rather than as a mismatch in
    // every case.
    ASSERT_EQ(http::formatHttpDate(kIssued + 2592000), expires30Days);
    struct Case {
        std::string_view what;
        CookieOptions options;
        std::string expected;
    };
    const Case cases[] = {
        {"defaults", {}, "n=v; Path=/; Expires=" + expires30Days + "; Max-Age=2592000"},
        {"browser session", optionsWith([](auto& o) { o.maxAge = 0; }), "n=v; Path=/"},
        {"expired", optionsWith([](auto& o) { o.maxAge = -1; }),
         "n=v; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0"},
        {"every attribute", optionsWith([](auto& o) {
             // Aggregate assignment in declaration order: path, domain, maxAge, two flags, then
             // sameSite.
             o = {"/app", "example.com", 60, true, true, SameSite::kStrict};
         }),
         "n=v; Path=/app; Domain=example.com; Expires=Tue, 14 Nov 2023 22:14:20 GMT; "
         "Max-Age=60; HttpOnly; Secure; SameSite=Strict"},
        {"no path", optionsWith([](auto& o) {
             o.path = "";
             o.maxAge = 0;
         }),
         "n=v"},
        {"lax", optionsWith([](auto& o) {
             o.maxAge = 0;
             o.sameSite = SameSite::kLax;
         }),
         "n=v; Path=/; SameSite=Lax"},
        {"none", optionsWith([](auto& o) {
             o.maxAge = 0;
             o.sameSite = SameSite::kNone;
         }),
         "n=v; Path=/; SameSite=None"},
        {"browser default", optionsWith([](auto& o) {
             o.maxAge = 0;
             o.sameSite = SameSite::kDefault;
         }),
         "n=v; Path=/"},
        {"expiry past year 9999", optionsWith([](auto& o) { o.maxAge = INT64_MAX; }),
         "n=v; Path=/; Expires=Fri, 31 Dec 9999 23:59:59 GMT; Max-Age=9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detail::formatSetCookie("n", "v", c.options, kIssued), c.expected);
    }
}

// A path or domain containing ';', a line break or a space could inject attributes or headers of
// its own, so formatSetCookie returns no value for them.
TEST(SetCookie, RefusesAttributesThatWouldBreakTheHeader) {
    for (const auto& options : {optionsWith([](auto& o) { o.path = "/a; Secure"; }),
                                optionsWith([](auto& o) { o.path = "/\r\nX: y"; }),
                                optionsWith([](auto& o) { o.domain = "a.com; Path=/x"; }),
                                optionsWith([](auto& o) { o.domain = "a com"; })}) {
        // The trace joins path and domain, since each case alters only one of them.
        SCOPED_TRACE(options.path + options.domain);
        EXPECT_FALSE(detail::formatSetCookie("n", "v", options, kIssued));
    }
}

class CookieSessionStoreTest : public ::testing::Test {
protected:
    // Points the writer at the fake server before any test body runs, so headers written by save
    // land in server_.
    CookieSessionStoreTest() { writer_.reset(server_); }

    // The value of the cookie a save writes for these values.
    std::string cookieFor(std::string_view name, const nlohmann::json& values) {
        frontserver::testing::FakeWriter server;
        router::StatusTrackingWriter writer;
        writer.reset(server);
        SessionRecord record{{}, values, {}, true, &store_, std::string(name)};
        EXPECT_FALSE(store_.save(writer, record));
        const auto header = server.headers().get("Set-Cookie");
        // Takes the text between the first '=' and the first ';'. For "vyl-sys=ABC; Path=/", start
        // is 8 and the length is 11 - 8 = 3, giving "ABC".
        const auto start = header.find('=') + 1;
        return std::string(header.substr(start, header.find(';') - start));
    }

    std::int64_t now_ = kIssued;
    // The store reads its time through this lambda, so tests move the clock by changing now_.
    CookieSessionStore store_{kKey, [this] { return now_; }};
    frontserver::testing::FakeWriter server_;
    router::StatusTrackingWriter writer_;
};

// A cookie of another name counts as absent. The result has no error and is an empty new record
// with the requested name, a pointer back to this store and default options.
TEST_F(CookieSessionStoreTest, NewSessionWithoutACookieIsEmptyAndNew) {
    const auto request = requestWithCookies({"acc-log=whatever"});
    const auto fresh = store_.newSession(request, "vyl-sys");
    EXPECT_FALSE(fresh.error);
    EXPECT_TRUE(fresh.record.isNew);
    EXPECT_TRUE(fresh.record.values.empty());
    EXPECT_TRUE(fresh.record.identifier.empty());
    EXPECT_EQ(fresh.record.name, "vyl-sys");
    EXPECT_EQ(fresh.record.store, &store_);
    EXPECT_EQ(fresh.record.options, CookieOptions{});
}

TEST_F(CookieSessionStoreTest, NewSessionLoadsAVerifiedCookie) {
    const auto request =
        requestWithCookies({"vyl-sys=" + cookieFor("vyl-sys", {{"user", "anna"}})});
    // Exactly 30 days later the cookie still verifies. The expired case below shows that one more
    // second is refused.
    now_ += 2592000;
    const auto loaded = store_.newSession(request, "vyl-sys");
    EXPECT_FALSE(loaded.error);
    EXPECT_FALSE(loaded.record.isNew);
    EXPECT_EQ(loaded.record.values, nlohmann::json({{"user", "anna"}}));
}

// Each failure maps to its own SessionError: an undecodable value, or a signature made for a
// different cookie name. An age past 30 days (2,592,001 seconds) and a value of 4097 characters
// also fail. In every case the record stays new and empty.
TEST_F(CookieSessionStoreTest, NewSessionReportsABadCookieAndStaysNew) {
    const std::string good = cookieFor("vyl-sys", {{"user", "anna"}});
    struct Case {
        std::string_view what;
        std::string cookie;
        std::int64_t age;
        SessionError expected;
    };
    const Case cases[] = {
        {"garbage", "vyl-sys=garbage", 0, SessionError::kNotDecodable},
        {"signed for the other name", "vyl-sys=" + cookieFor("acc-log", {{"user", "anna"}}), 0,
         SessionError::kBadSignature},
        {"expired", "vyl-sys=" + good, 2592001, SessionError::kExpired},
        {"too long", "vyl-sys=" + std::string(4097, 'A'), 0, SessionError::kValueTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Time is set from kIssued rather than added to, so each case is independent of the
        // previous one.
        now_ = kIssued + c.age;
        const auto loaded = store_.newSession(requestWithCookies({c.cookie}), "vyl-sys");
        EXPECT_EQ(loaded.error, c.expected);
        EXPECT_TRUE(loaded.record.isNew);
        EXPECT_TRUE(loaded.record.values.empty());
    }
}

// get caches records in the caller's LoadedSessions by name. A second call returns the same
// pointer and repeats the stored error, and a different name gets its own record. A new table
// loads afresh.
TEST_F(CookieSessionStoreTest, GetLoadsANameOncePerTable) {
    const auto request = requestWithCookies({"vyl-sys=garbage"});
    LoadedSessions table;
    const auto first = store_.get(request, "vyl-sys", table);
    ASSERT_NE(first.record, nullptr);
    EXPECT_EQ(first.error, SessionError::kNotDecodable);
    // Writing through the pointer shows that later callers share this record, not a copy.
    first.record->values["k"] = 1;

    const auto again = store_.get(request, "vyl-sys", table);
    EXPECT_EQ(again.record, first.record);
    EXPECT_EQ(again.error, SessionError::kNotDecodable);
    const auto other = store_.get(request, "acc-log", table);
    ASSERT_NE(other.record, nullptr);
    EXPECT_NE(other.record, first.record);
    EXPECT_FALSE(other.error);

    LoadedSessions nextRequest;
    EXPECT_NE(store_.get(request, "vyl-sys", nextRequest).record, first.record);
}

// An invalid name returns a null record with kInvalidName and caches nothing, so the table stays
// empty.
TEST_F(CookieSessionStoreTest, GetRefusesNamesThatAreNotCookieNames) {
    const auto request = requestWithCookies({});
    LoadedSessions table;
    for (std::string_view name : {"", "vyl sys", "vyl;sys", "vyl=sys"}) {
        SCOPED_TRACE(name);
        const auto result = store_.get(request, name, table);
        EXPECT_EQ(result.record, nullptr);
        EXPECT_EQ(result.error, SessionError::kInvalidName);
    }
    EXPECT_TRUE(table.empty());
}

// A save adds exactly one Set-Cookie with the default attributes. Its value matches what cookieFor
// produces for the same name, values and time, and reading it back yields the saved values.
TEST_F(CookieSessionStoreTest, SaveAddsOneSetCookieThatLoadsBack) {
    SessionRecord record{{}, {{"user", "anna"}}, {}, true, &store_, "vyl-sys"};
    ASSERT_FALSE(store_.save(writer_, record));
    const auto headers = server_.headers().values("Set-Cookie");
    ASSERT_EQ(headers.size(), 1u);
    const std::string value = cookieFor("vyl-sys", {{"user", "anna"}});
    EXPECT_EQ(headers[0], "vyl-sys=" + value +
                              "; Path=/; Expires=Thu, 14 Dec 2023 22:13:20 GMT; Max-Age=2592000");
    const auto loaded = store_.newSession(requestWithCookies({"vyl-sys=" + value}), "vyl-sys");
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(loaded.record.values, record.values);
}

// Each failure is found before any header is written. The cases are a value that encodes past the
// length limit, a string nlohmann::json cannot serialise, a path containing ';', and a name with a
// space.
TEST_F(CookieSessionStoreTest, SaveAddsNothingWhenTheCookieCannotBeWritten) {
    struct Case {
        std::string_view what;
        SessionRecord record;
        SessionError expected;
    };
    const Case cases[] = {
        {"too long",
         {{}, {{"k", std::string(4096, 'x')}}, {}, true, &store_, "vyl-sys"},
         SessionError::kValueTooLong},
        {"not serialisable",
         {{}, {{"k", "\xff"}}, {}, true, &store_, "vyl-sys"},
         SessionError::kNotSerialisable},
        {"bad path",
         {{},
          nlohmann::json::object(),
          optionsWith([](auto& o) { o.path = "/;x"; }),
          true,
          &store_,
          "vyl-sys"},
         SessionError::kInvalidCookieOption},
        {"bad name",
         {{}, nlohmann::json::object(), {}, true, &store_, "vyl sys"},
         SessionError::kInvalidName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store_.save(writer_, c.record), c.expected);
        // server_ is shared across cases, so this also shows that no earlier case left a header
        // behind.
        EXPECT_FALSE(server_.headers().has("Set-Cookie"));
    }
}

// A record copies the store's default options when it is created. Changing the defaults later
// leaves existing records alone and affects only records made afterwards.
TEST_F(CookieSessionStoreTest, RecordsCopyTheDefaultsOfTheirTime) {
    const CookieOptions custom = optionsWith([](auto& o) {
        o.path = "/app";
        o.httpOnly = true;
    });
    const auto request = requestWithCookies({});
    const auto before = store_.newSession(request, "vyl-sys");
    store_.setDefaultOptions(custom);
    EXPECT_EQ(before.record.options, CookieOptions{});
    EXPECT_EQ(store_.newSession(request, "vyl-sys").record.options, custom);

    // The age accepted when verifying does not follow the default options.
    const auto cookie = "vyl-sys=" + cookieFor("vyl-sys", {{"k", 1}});
    now_ += 2592000;
    EXPECT_FALSE(store_.newSession(requestWithCookies({cookie}), "vyl-sys").error);
}

}  // namespace
}  // namespace frontserver::session
