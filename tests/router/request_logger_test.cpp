// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "router/request_logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "router/fault.h"
#include "router/settings.h"
#include "router_test_support.h"

namespace frontserver::router {
namespace {

// Keeps every line it is given. discards() reports the flag from the constructor, and the logger
// checks it to skip writing.
class RecordingWriter : public LogWriter {
public:
    explicit RecordingWriter(bool discarding = false) : discarding_(discarding) {}
    void write(std::string_view line) override { lines.emplace_back(line); }
    [[nodiscard]] bool discards() const override { return discarding_; }
    std::vector<std::string> lines;

private:
    bool discarding_;
};

// Puts the process-wide writer back whatever a test did with it.
class RequestLoggerTest : public ::testing::Test {
protected:
    // The process-wide writer is saved and then restored, so a test that replaces it cannot affect
    // later tests.
    void SetUp() override { saved_ = requestLogWriter(); }
    void TearDown() override { setRequestLogWriter(saved_); }

private:
    std::shared_ptr<LogWriter> saved_;
};

// One line per request holds the timestamp, the status, a latency without spaces, the client
// address, the method with the quoted target and query, and the body size. "created" is 7 bytes.
// Attached errors follow, numbered from 1, each on its own line.
TEST_F(RequestLoggerTest, WritesOneLineWithWhatTheRequestCameTo) {
    auto writer = std::make_shared<RecordingWriter>();
    Router router;
    router.addMiddleware({RequestLogger(writer)});
    router.registerRoute("POST", "/items", {[](RequestContext& c) {
                             c.attachError("first problem");
                             c.writer().setStatus(201);
                             c.writer().emitText("created");
                         }});
    (void)frontserver::testing::serve(router, "POST", "/items?id=7");
    ASSERT_EQ(writer->lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        writer->lines[0],
        std::regex(R"(\[ROUTER\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 201 \| +\S+ \| )"
                   R"(127\.0\.0\.1 \| POST "/items\?id=7" \| 7 bytes\nError #1: first problem\n)")))
        << writer->lines[0];
}

// With a discarding writer, the handler still runs but no line is written.
TEST_F(RequestLoggerTest, WritesNothingThroughADiscardingWriter) {
    auto writer = std::make_shared<RecordingWriter>(true);
    Router router;
    bool ran = false;
    router.addMiddleware({RequestLogger(writer)});
    router.registerRoute("GET", "/x", {[&ran](RequestContext&) { ran = true; }});
    (void)frontserver::testing::serve(router, "GET", "/x");
    EXPECT_TRUE(ran);
    EXPECT_TRUE(writer->lines.empty());
}

// makeDefault takes the writer that is current at creation, so replacing the process-wide writer
// afterwards does not change this router's output.
TEST_F(RequestLoggerTest, KeepsTheWriterThatWasCurrentWhenItWasCreated) {
    auto atCreation = std::make_shared<RecordingWriter>();
    auto later = std::make_shared<RecordingWriter>();
    setRequestLogWriter(atCreation);
    Router router = Router::makeDefault();
    setRequestLogWriter(later);
    router.registerRoute("GET", "/x", {[](RequestContext&) {}});
    (void)frontserver::testing::serve(router, "GET", "/x");
    EXPECT_EQ(atCreation->lines.size(), 1u);
    EXPECT_TRUE(later->lines.empty());
}

// Only the exact lower-case names are accepted, with no trimming of spaces. An empty value means
// debug.
TEST(RouterSettings, AcceptsExactlyTheKnownModes) {
    struct Case {
        std::string_view value;
        std::optional<Mode> mode;
    };
    for (const auto& c :
         {Case{"", Mode::debug}, Case{"debug", Mode::debug}, Case{"release", Mode::release},
          Case{"test", Mode::test}, Case{"Release", std::nullopt}, Case{"release ", std::nullopt},
          Case{" debug", std::nullopt}, Case{"TEST", std::nullopt},
          Case{"production", std::nullopt}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parseMode(c.value), c.mode);
    }
}

// A rejected mode leaves the current mode unchanged and names the value and the accepted modes.
// setMode throws Fault for an unknown name. When the variable is unset, loading falls back to
// debug. The mode from before the test is restored at the end.
TEST(RouterSettings, ARejectedModeNamesTheValueAndTheAcceptedOnes) {
    const Mode before = mode();
    ::setenv(kModeVariable, "Release", 1);
    const auto error = loadModeFromEnvironment();
    ::unsetenv(kModeVariable);
    EXPECT_EQ(error, "router mode unknown: Release (available mode: debug release test)");
    EXPECT_EQ(mode(), before);
    EXPECT_THROW(setMode("verbose"), Fault);

    ::setenv(kModeVariable, "test", 1);
    EXPECT_EQ(loadModeFromEnvironment(), std::nullopt);
    EXPECT_EQ(mode(), Mode::test);
    ::unsetenv(kModeVariable);
    EXPECT_EQ(loadModeFromEnvironment(), std::nullopt);
    EXPECT_EQ(mode(), Mode::debug);
    setMode(before);
}

// "example.org/a/pkg.(*T).Method" becomes "pkg.(*T).Method" after the last slash, then
// "(*T).Method" after the first dot. A C++ signature with neither a slash nor a dot is left
// unchanged.
TEST(ShortFunctionName, DropsWhatLeadsUpToTheLastSlashAndTheFirstDot) {
    struct Case {
        std::string_view name, shortName;
    };
    for (const auto& c :
         {Case{"main", "main"}, Case{"pkg.Func", "Func"},
          Case{"example.org/a/pkg.(*T).Method", "(*T).Method"},
          Case{"frontserver::app::pingHandler(frontserver::router::RequestContext&)",
               "frontserver::app::pingHandler(frontserver::router::RequestContext&)"}}) {
        EXPECT_EQ(http::shortFunctionName(std::string(c.name)), c.shortName);
    }
}

}  // namespace
}  // namespace frontserver::router
