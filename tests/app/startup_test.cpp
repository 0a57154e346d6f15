// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "app/startup.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/fatal_error.h"
#include "app/ping_handler.h"
#include "http/standard_log.h"
#include "router/settings.h"
#include "support/fake_writer.h"

namespace frontserver::app {
namespace {

using frontserver::testing::FakeWriter;

// Keeps the raw target apart from the already decoded path, so a test can send an escaped target
// together with its decoded path; the peer address is always loopback.
http::Request request(std::string method, std::string target, std::string path) {
    http::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.path = std::move(path);
    r.peerIp = "127.0.0.1";
    return r;
}

TEST(BuildRouter, AnswersTheProbe) {
    const router::Router routes = buildRouter();
    // The second target escapes one letter of the path but both reach the same handler, so routing
    // goes by the decoded path and not by the target.
    for (const auto& [target, path] :
         {std::pair{"/ping", "/ping"}, std::pair{"/p%69ng", "/ping"}}) {
        SCOPED_TRACE(target);
        FakeWriter w;
        routes.serveRequest(w, request("GET", target, path));
        EXPECT_EQ(w.status(), 200);
        // Exactly one header is sent, so the reply carries nothing beyond its content type.
        EXPECT_EQ(w.sentHeaders.size(), 1u);
        EXPECT_EQ(w.sentHeaders.values("Content-Type"),
                  std::vector<std::string_view>{"application/json; charset=utf-8"});
        EXPECT_EQ(w.body, R"({"message":"jyr"})");
    }
}

TEST(BuildRouter, RedirectsTheProbeWithATrailingSlash) {
    const router::Router routes = buildRouter();
    FakeWriter w;
    routes.serveRequest(w, request("GET", "/ping/", "/ping/"));
    EXPECT_EQ(w.status(), 301);
    EXPECT_EQ(w.sentHeaders.get("Location"), "/ping");
    // Only the size of the redirect body is pinned here, not its text.
    EXPECT_EQ(w.body.size(), 40u);
}

TEST(BuildRouter, LeavesTheProcessInQuietModeWithTheRequestLogDiscarded) {
    // buildRouter changes process-wide router state, so the request log writer is saved and put
    // back afterwards; otherwise later tests in this process would run with the log discarded.
    const auto saved = router::requestLogWriter();
    (void)buildRouter();
    EXPECT_EQ(router::mode(), router::Mode::release);
    EXPECT_TRUE(router::requestLogWriter()->discards());
    router::setRequestLogWriter(saved);
}

TEST(PingHandler, RendersTheSameReplyForAnyRequest) {
    router::Router routes;
    // Registering under another method and path, with a query and an Accept header, shows that the
    // reply depends on none of them.
    routes.registerRoute("POST", "/any", {pingHandler});
    FakeWriter w;
    auto r = request("POST", "/any?x=1", "/any");
    r.headers.set("Accept", "text/html");
    routes.serveRequest(w, r);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body, R"({"message":"jyr"})");
}

TEST(FatalReport, NamesTheErrorThenTheThreadThenItsCalls) {
    const std::string report =
        fatalReport("listen tcp :7341: bind: Address already in use", http::CallStack::capture());
    const std::string head =
        "panic: listen tcp :7341: bind: Address already in use\n\nthread 1 [running]:\n";
    ASSERT_EQ(report.substr(0, head.size()), head);
    // Each call: its function, then a tab and its source position.
    const std::regex call(R"([^\n]+\n\t\S+:\d+ \(0x[0-9a-f]+\)\n)");
    std::string calls = report.substr(head.size());
    ASSERT_FALSE(calls.empty());
    std::smatch match;
    bool sawThisTest = false;
    // match_continuous anchors each match at the start of what is left, so any stray byte between
    // or after calls fails the test; the loop ends only when the whole report has been consumed
    // call by call.
    while (!calls.empty()) {
        ASSERT_TRUE(std::regex_search(calls, match, call, std::regex_constants::match_continuous))
            << calls;
        // The stack is captured inside this test, so at least one frame must point into this file.
        sawThisTest = sawThisTest || match.str().find("startup_test.cpp:") != std::string::npos;
        calls = match.suffix();
    }
    EXPECT_TRUE(sawThisTest) << report;
}

// The report is the process's last word: whatever the standard log still holds goes out first.
TEST(FatalReportDeathTest, FollowsEveryEntryTheLogStillHolds) {
    // The threadsafe style re-runs the test binary up to the death assertion in the child, so the
    // child does not fork a process that has other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 4000 lines of more than 200 bytes each are logged first; the child's standard error must end
    // with the last entry directly followed by the report, and $ anchors that end. The child must
    // exit with code 2.
    EXPECT_EXIT(
        {
            const std::string padding(200, 'x');
            for (int i = 0; i < 4000; ++i) http::logLine(padding + " entry " + std::to_string(i));
            // No calls: a report that is quick to write, well before the log could be done.
            exitWithFatalReport("the end", http::CallStack{});
        },
        ::testing::ExitedWithCode(2), "x entry 3999\npanic: the end\n\nthread 1 \\[running\\]:\n$");
}

}  // namespace
}  // namespace frontserver::app
