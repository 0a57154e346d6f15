// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "router/fault_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "http/standard_log.h"
#include "router/detail/request_dump.h"
#include "router/fault.h"
#include "router_test_support.h"

namespace frontserver::router {
namespace {

using frontserver::testing::makeRequest;
using frontserver::testing::serve;

// A file the reports go to, read back whole.
class ReportFile {
public:
    // std::tmpfile gives an unnamed file that is removed when it is closed, and the destructor
    // closes it. Copying is deleted so that two objects can never close the same FILE*.
    ReportFile() : file_(std::tmpfile()) {}
    ~ReportFile() { std::fclose(file_); }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // FaultRecovery writes to this descriptor directly. text() reads it back with pread at
    // explicit offsets, so it always starts at byte 0 and never moves the file position that the
    // writes use.
    [[nodiscard]] int fd() const { return fileno(file_); }
    [[nodiscard]] std::string text() const {
        std::string text;
        char buffer[4096];
        off_t offset = 0;
        // Reads 4096-byte chunks at growing offsets. pread returns 0 at the end and -1 on an
        // error, and either one stops the loop. For example, 5000 bytes take two reads of 4096 and
        // 904 bytes, then a third read returns 0.
        for (ssize_t n; (n = ::pread(fd(), buffer, sizeof buffer, offset)) > 0; offset += n)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    std::FILE* file_;
};

// The record head: two line feeds, red, the local date and time.
const std::regex kRecordHead(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
// The head of a recovered fault is the record head followed by the [Recovery] tag, a second
// timestamp with " - " between the date and the time, and "panic recovered:". It is matched in
// full against the head cut out of the record.
const std::regex kRecoveryHead(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Recovery\] )"
                               R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d panic recovered:)");
// A frame position is a location without spaces, a colon, a line number and a lower-case hex
// address in parentheses.
const std::regex kFramePosition(R"(\S+:\d+ \(0x[0-9a-f]+\))");
// A source line is a tab, a name without tabs, ": ", and then the rest of the line.
const std::regex kFrameSource(R"(\t[^\t]+: .*)");
// The reset code and a final line feed must end every record that isRecoveryReport accepts.
constexpr std::string_view kReset = "\x1b[0m\n";

// Checks one whole record of a recovered fault: the head, text, a stack trace whose every line
// is a frame position or the source line that follows one, and the reset code.
::testing::AssertionResult isRecoveryReport(std::string_view record, std::string_view text) {
    // Each failure carries its reason followed by the whole record, so a failed expectation shows
    // exactly what was written.
    auto fail = [&](std::string_view why) {
        return ::testing::AssertionFailure() << why << " in:\n" << record;
    };
    // The head runs up to and including the first "panic recovered:", which is 16 characters long.
    const auto headEnd = record.find("panic recovered:");
    if (headEnd == std::string_view::npos) return fail("no head");
    const std::string head(record.substr(0, headEnd + 16));
    if (!std::regex_match(head, kRecoveryHead)) return fail("bad head");
    std::string_view rest = record.substr(head.size());
    // The text must stand on its own line straight after the head. For example, the text "boom"
    // must appear as "\nboom\n".
    const std::string textLine = "\n" + std::string(text) + "\n";
    if (rest.substr(0, textLine.size()) != textLine) return fail("bad text");
    rest.remove_prefix(textLine.size());
    // The length is checked first so that rest.size() - kReset.size() cannot wrap around before
    // substr.
    if (rest.size() < kReset.size() || rest.substr(rest.size() - kReset.size()) != kReset)
        return fail("no reset code at the end");
    rest.remove_suffix(kReset.size());
    if (rest.empty()) return fail("no stack trace");
    // A source line is accepted only directly after a position line. Several positions may follow
    // one another, but a trace that starts with a source line fails, and so do two source lines in
    // a row.
    bool afterPosition = false;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // Every trace line must end in a line feed, including the last one, because the reset
        // suffix has already been cut off.
        if (end == std::string_view::npos) return fail("unterminated trace line");
        const std::string line(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (std::regex_match(line, kFramePosition)) {
            afterPosition = true;
        } else if (afterPosition && std::regex_match(line, kFrameSource)) {
            afterPosition = false;
        } else {
            return fail("bad trace line \"" + line + "\"");
        }
    }
    return ::testing::AssertionSuccess();
}

class FaultRecoveryTest : public ::testing::Test {
protected:
    // Middleware before the recovery see what it leaves behind.
    Router routerWith(std::vector<Handler> handlers) {
        Router router;
        router.addMiddleware({[this](RequestContext& c) {
                                  c.proceed();
                                  // This is the writer's current status, which may differ from the
                                  // status already sent to the client.
                                  statusAfter_ = c.writer().currentStatus();
                                  errors_ = c.errors();
                              },
                              FaultRecovery(reports_.fd())});
        router.registerRoute("GET", "/fail", std::move(handlers));
        return router;
    }

    ReportFile reports_;
    int statusAfter_ = 0;
    std::vector<std::string> errors_;
};

// A header set before the throw survives, the status set before the throw is replaced by 500, and
// no body is written. A fault that is not a broken connection attaches no error to the context.
TEST_F(FaultRecoveryTest, AnswersAFailureBeforeAnyWriteWith500AndAnEmptyBody) {
    auto router = routerWith({[](RequestContext& c) {
        c.writer().headerMap().set("X-Set-Before", "kept");
        c.writer().setStatus(201);
        throw Fault("boom");
    }});
    auto w = serve(router, "GET", "/fail");
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(w.body, "");
    EXPECT_EQ(w.sentHeaders.get("X-Set-Before"), "kept");
    EXPECT_TRUE(errors_.empty());
}

// emitText already sent the header with 200, so the client keeps 200 and the partial body. The
// writer's status still becomes 500, and the report is written anyway.
TEST_F(FaultRecoveryTest, AFailureAfterTheHeaderWentOutKeepsTheResponse) {
    auto router = routerWith({[](RequestContext& c) {
        c.writer().emitText("partial");
        throw std::runtime_error("late");
    }});
    auto w = serve(router, "GET", "/fail");
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body, "partial");
    EXPECT_EQ(statusAfter_, 500);
    EXPECT_NE(reports_.text().find("late"), std::string::npos);
}

// The throw in the first handler ends the chain, so the second handler never runs.
TEST_F(FaultRecoveryTest, HandlersBehindTheFailureDoNotRun) {
    bool ran = false;
    auto router = routerWith(
        {[](RequestContext&) { throw Fault("first"); }, [&ran](RequestContext&) { ran = true; }});
    (void)serve(router, "GET", "/fail");
    EXPECT_FALSE(ran);
}

// The report must name this test file as the innermost frame and quote the throwing handler's
// source text. Editing that handler line means editing the expected string below to match.
TEST_F(FaultRecoveryTest, ReportsAFaultWithTheStackWhereItWasThrown) {
    auto router = routerWith({[](RequestContext&) { throw Fault("boom: the cause"); }});
    (void)serve(router, "GET", "/fail");
    const std::string report = reports_.text();
    EXPECT_TRUE(isRecoveryReport(report, "boom: the cause"));
    // The innermost frame is the handler that threw, with its source line.
    const std::string trace = report.substr(report.find("cause\n") + 6);
    EXPECT_TRUE(std::regex_match(trace.substr(0, trace.find('\n')),
                                 std::regex(R"(\S*/fault_recovery_test\.cpp:\d+ \(0x[0-9a-f]+\))")))
        << trace;
    EXPECT_NE(report.find("\toperator(): auto router = routerWith({[](RequestContext&) { throw "
                          "Fault(\"boom: the cause\"); }});\n"),
              std::string::npos)
        << report;
}

// Each case gets its own file and router, so one case's report can never satisfy another case's
// check.
TEST_F(FaultRecoveryTest, ReportsAnyOtherFailureByItsText) {
    struct Case {
        std::string_view name;
        Handler handler;
        std::string_view text;
    };
    const std::vector<Case> cases = {
        {"standard exception", [](RequestContext&) { throw std::out_of_range("index 7"); },
         "index 7"},
        {"not an exception", [](RequestContext&) { throw 42; }, "unknown exception"},
        {"system error that is not the client's",
         [](RequestContext&) {
             // The expected text is the system_error's what(), which joins "open" to the message
             // for the code.
             throw std::system_error(std::make_error_code(std::errc::permission_denied), "open");
         },
         "open: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFile file;
        Router router;
        router.addMiddleware({FaultRecovery(file.fd())});
        router.registerRoute("GET", "/fail", {c.handler});
        EXPECT_EQ(serve(router, "GET", "/fail").status(), 500);
        EXPECT_TRUE(isRecoveryReport(file.text(), c.text));
    }
}

// For a broken pipe or a reset connection, no 500 is sent: the route's own 200 stays. The error
// text is attached to the context, and the report ends with the request dump instead of a stack
// trace. Cookie and Authorization values appear as "*".
TEST_F(FaultRecoveryTest, ABrokenConnectionIsReportedWithTheRequestAndNotAnswered) {
    for (auto code : {std::errc::broken_pipe, std::errc::connection_reset}) {
        SCOPED_TRACE(static_cast<int>(code));
        ReportFile file;
        Router router;
        router.addMiddleware({[this](RequestContext& c) {
                                  c.proceed();
                                  errors_ = c.errors();
                              },
                              FaultRecovery(file.fd())});
        router.registerRoute("GET", "/fail", {[code](RequestContext&) {
                                 throw std::system_error(std::make_error_code(code), "write tcp");
                             }});
        auto request = makeRequest("GET", "/fail?q=1");
        request.headers.add("Cookie", "session=secret");
        request.headers.add("Authorization", "Basic c2VjcmV0");
        auto w = serve(router, request);

        // The expected text is built from the same system_error, so the test follows whatever
        // message the standard library produces.
        const std::string what = std::system_error(std::make_error_code(code), "write tcp").what();
        EXPECT_EQ(w.status(), 200) << "the route's own status, not 500";
        EXPECT_EQ(errors_, std::vector<std::string>{what});
        const std::string report = file.text();
        const std::string expectedTail = what +
                                         "\nGET /fail?q=1 HTTP/1.1\r\n"
                                         "Host: example.test\r\n"
                                         "Authorization: *\r\n"
                                         "Cookie: *\r\n"
                                         "\r\n\x1b[0m\n";
        // This asserts before taking the substring, so the size subtraction below cannot wrap and
        // make substr throw.
        ASSERT_GE(report.size(), expectedTail.size());
        EXPECT_EQ(report.substr(report.size() - expectedTail.size()), expectedTail);
        // Everything in front of the tail must be exactly the record head, which rules out any
        // stack trace or extra text.
        EXPECT_TRUE(
            std::regex_match(report.substr(0, report.size() - expectedTail.size()), kRecordHead))
            << report;
    }
}

// Even when the not-found handler throws a broken-connection error, the client still gets the
// default 404 status and body.
TEST_F(FaultRecoveryTest, ABrokenConnectionOnTheNotFoundChainStillGetsTheDefault404) {
    ReportFile file;
    Router router;
    router.addMiddleware({FaultRecovery(file.fd())});
    router.setNotFoundHandlers(
        {[](RequestContext&) { throw std::system_error(EPIPE, std::system_category(), "write"); }});
    auto w = serve(router, "GET", "/missing");
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body, "404 page not found");
}

// EPIPE and ECONNRESET count in either error category. An EIO whose text says "BROKEN PIPE" is
// expected to count too. ECONNREFUSED does not count, and neither does a plain runtime_error, even
// one carrying "broken pipe".
TEST(IsBrokenConnection, MatchesTheClientGoingAwayOnly) {
    EXPECT_TRUE(isBrokenConnection(std::system_error(EPIPE, std::generic_category())));
    EXPECT_TRUE(isBrokenConnection(std::system_error(ECONNRESET, std::system_category(), "read")));
    EXPECT_TRUE(
        isBrokenConnection(std::system_error(EIO, std::generic_category(), "write: BROKEN PIPE")));
    EXPECT_FALSE(isBrokenConnection(std::system_error(ECONNREFUSED, std::generic_category())));
    EXPECT_FALSE(isBrokenConnection(std::runtime_error("broken pipe")));
}

// Four threads each send five requests, and every query is a distinct number t * 5 + i from 0 to
// 19. The handler puts that number into the fault text, so every record can be traced back to its
// request.
TEST(FaultRecoveryReports, ConcurrentReportsNeverInterleave) {
    ReportFile file;
    Router router;
    router.addMiddleware({FaultRecovery(file.fd())});
    router.registerRoute("GET", "/fail", {[](RequestContext& c) {
                             throw Fault("failure " + c.request().rawQuery);
                         }});
    constexpr int kThreads = 4;
    constexpr int kFailures = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&router, t] {
            for (int i = 0; i < kFailures; ++i)
                (void)serve(router, "GET", "/fail?" + std::to_string(t * kFailures + i));
        });
    }
    for (auto& thread : threads) thread.join();

    // Records split at their prefix; an interleaved write would break one of them.
    const std::string text = file.text();
    // Every record starts with this prefix, so the file must start with it too.
    constexpr std::string_view kPrefix = "\n\n\x1b[31m";
    ASSERT_EQ(text.substr(0, kPrefix.size()), kPrefix);
    std::vector<bool> seen(kThreads * kFailures, false);
    for (std::size_t start = 0; start < text.size();) {
        // The search starts at start + 1 to skip the prefix of the current record. npos is clamped
        // to the size, so the last record runs to the end of the file.
        const auto next = std::min(text.find(kPrefix, start + 1), text.size());
        const std::string record = text.substr(start, next - start);
        start = next;
        const auto number = record.find("failure ");
        ASSERT_NE(number, std::string::npos) << record;
        // "failure " is 8 characters. stoul reads the digits after it and stops at the line feed
        // that follows them.
        const auto index = std::stoul(record.substr(number + 8));
        ASSERT_LT(index, seen.size());
        seen[index] = true;
        EXPECT_TRUE(isRecoveryReport(record, "failure " + std::to_string(index)));
    }
    // Every one of the 20 numbers must appear in some record.
    EXPECT_EQ(seen, std::vector<bool>(kThreads * kFailures, true));
}

TEST(RequestDump, ShowsTheHeadWithCredentialsRedacted) {
    http::Request request;
    request.method = "POST";
    request.target = "/upload?x=1";
    request.versionMajor = 1;
    request.versionMinor = 0;
    request.host = "example.test";
    request.chunked = true;
    request.wantsClose = true;
    request.headers.add("Host", "example.test");
    request.headers.add("Transfer-Encoding", "chunked");
    request.headers.add("Trailer", "X-Checksum");
    request.headers.add("X-Multi", "first");
    request.headers.add("Cookie", "a=1");
    request.headers.add("X-Multi", "  second\r\n line  ");
    request.headers.add("Cookie", "b=2");
    request.headers.add("Proxy-Authorization", "Basic abc");
    request.headers.add("Accept", "*/*");
    request.headers.add("X-Cookie", "not a credential");
    EXPECT_EQ(detail::dumpRequest(request),
              "POST /upload?x=1 HTTP/1.0\r\n"
              "Host: example.test\r\n"
              "Transfer-Encoding: chunked\r\n"
              "Connection: close\r\n"
              "Accept: */*\r\n"
              "Cookie: *\r\n"
              "Cookie: *\r\n"
              "Proxy-Authorization: *\r\n"
              "X-Cookie: not a credential\r\n"
              "X-Multi: first\r\n"
              "X-Multi: second   line\r\n"
              "\r\n");
}

TEST(RequestDump, LeavesOutTheHostOfAnAbsoluteTargetAndNamesAnEmptyMethodGet) {
    http::Request request;
    request.target = "http://example.test/a";
    request.host = "example.test";
    EXPECT_EQ(detail::dumpRequest(request), "GET http://example.test/a HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace frontserver::router

namespace frontserver::router {
namespace {

// Reports to standard error go through the standard log: a standard error nobody reads holds
// up no request, and the report arrives whole once it is read again.
TEST(FaultRecoveryOnStandardError, NeverWaitsForAReaderThatStopped) {
    int ends[2];
    // The pipe is non-blocking, so the fill loop below ends with a failed write once the pipe is
    // full instead of waiting.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    // Pending log output is flushed while standard error still points at the real stream.
    http::flushStandardLog();
    // The real standard error is kept so that it can be restored later.
    const int saved = ::dup(STDERR_FILENO);
    // Standard error now holds the write end, so the pipe's own descriptor for it is closed.
    ASSERT_EQ(::dup2(ends[1], STDERR_FILENO), STDERR_FILENO);
    ::close(ends[1]);
    const std::string block(4096, 'x');
    while (::write(STDERR_FILENO, block.data(), block.size()) > 0) {
    }
    ::fcntl(STDERR_FILENO, F_SETFL, 0);  // full, and a write to it now waits

    Router router;
    // With no descriptor, FaultRecovery() reports to standard error.
    router.addMiddleware({FaultRecovery()});
    router.registerRoute("GET", "/fail",
                         {[](RequestContext&) { throw std::runtime_error("boom"); }});
    // The request runs on its own thread, so a serve that blocks on the full pipe cannot hang the
    // test. It gets five seconds to answer.
    auto served =
        std::async(std::launch::async, [&] { return serve(router, "GET", "/fail").status(); });
    const bool answered = served.wait_for(std::chrono::seconds(5)) == std::future_status::ready;

    std::string text;
    // The reader makes the read end blocking and drains it until end of file. End of file comes
    // only after standard error stops referring to the pipe, so the flush below can finish
    // delivering the report.
    std::thread reader([&] {
        ::fcntl(ends[0], F_SETFL, 0);
        char buffer[65536];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
    });
    // With a reader draining the pipe, flushing pushes the queued report into it.
    http::flushStandardLog();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The reader is joined only after standard error is restored, because until then a write end
    // stays open and read never sees end of file.
    reader.join();
    ::close(ends[0]);
    // This is asserted only after the cleanup above, so standard error is restored even when the
    // request waited.
    ASSERT_TRUE(answered) << "the request waited for standard error";
    EXPECT_EQ(served.get(), 500);
    // The filler x's come before the report, so the record is located by its prefix.
    const auto report = text.find("\n\n\x1b[31m");
    ASSERT_NE(report, std::string::npos);
    EXPECT_TRUE(isRecoveryReport(std::string_view(text).substr(report), "boom"));
}

}  // namespace
}  // namespace frontserver::router
