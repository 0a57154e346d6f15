#include "http/standard_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/date.h"
#include "http/file_descriptor.h"
#include "support/wire.h"

namespace frontserver::http {
namespace {

// Points the standard log at a file for the test, and back at standard error after.
class StandardLog : public ::testing::Test {
protected:
    void SetUp() override {
        fd_ = ::open((dir_.path() / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
        setStandardLogDescriptor(fd_);
    }
    void TearDown() override {
        setStandardLogDescriptor(STDERR_FILENO);
        if (fd_ >= 0) ::close(fd_);
    }

    // What the log wrote to the file, once it has written everything logged so far.
    [[nodiscard]] std::string written() const {
        flushStandardLog();
        std::string out;
        std::FILE* f = std::fopen((dir_.path() / "log").c_str(), "rb");
        if (f == nullptr) return out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }

    // Checks the timestamp of a line written between the two times and returns the rest.
    static std::string afterTimestamp(std::string_view line, std::time_t before,
                                      std::time_t after) {
        const std::string_view stamp = line.substr(0, 19);
        EXPECT_TRUE(stamp == formatLogTimestamp(before) || stamp == formatLogTimestamp(after))
            << line;
        EXPECT_EQ(line.substr(19, 1), " ");
        return std::string(line.substr(20));
    }

    [[nodiscard]] int fd() const { return fd_; }

private:
    testing::TempDir dir_;
    int fd_ = -1;
};

TEST_F(StandardLog, WritesOneStampedLinePerEntry) {
    struct Case {
        std::string_view message, written;
    };
    for (const auto& c : {
             Case{"http: Accept error", "http: Accept error\n"},
             Case{"already ended\n", "already ended\n"},
             Case{"", "\n"},
             Case{"two\nlines", "two\nlines\n"},
         }) {
        SCOPED_TRACE(c.message);
        const std::size_t start = written().size();
        const std::time_t before = std::time(nullptr);
        logLine(c.message);
        const std::time_t after = std::time(nullptr);
        const std::string text = written().substr(start);
        EXPECT_EQ(afterTimestamp(text, before, after), c.written);
    }
}

TEST_F(StandardLog, EntriesOfConcurrentWritersStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string padding(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                logLine("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                        padding);
            }
        });
    }
    for (auto& th : threads) th.join();

    const std::string text = written();
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ASSERT_GT(line.size(), 20u);
        const std::string message = line.substr(20);
        ASSERT_EQ(message.substr(message.size() - padding.size() - 1), " " + padding) << line;
        seen.insert(message.substr(0, message.size() - padding.size() - 1));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(StandardLog, AFailedWriteLosesOnlyItsOwnEntry) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const FileDescriptor readerGone(ends[1]);
    setStandardLogDescriptor(readerGone.get());
    logLine("lost");
    setStandardLogDescriptor(fd());
    logLine("kept");
    const std::string text = written();
    ASSERT_GT(text.size(), 20u);
    EXPECT_EQ(text.substr(20), "kept\n");
}

// Reads a pipe until its writing end is closed everywhere.
std::string readToEnd(int fd) {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

struct LineCheck {
    long next = 0;     // the number the next entry must carry
    long pending = 0;  // dropped entries reported since the last written one
    long dropped = 0;
};

// Checks one line of the log: either the next numbered entry, once the ones reported dropped
// just before it are counted, or a count of dropped entries.
void checkLine(std::string_view line, LineCheck& check) {
    ASSERT_GT(line.size(), 20u) << line;
    std::string_view message = line.substr(20);
    constexpr std::string_view kDroppedLead = "standard log: ";
    constexpr std::string_view kDroppedTail =
        " entries dropped while standard error was not keeping up";
    if (message.starts_with(kDroppedLead)) {
        ASSERT_TRUE(message.ends_with(kDroppedTail)) << line;
        message.remove_prefix(kDroppedLead.size());
        message.remove_suffix(kDroppedTail.size());
        const long count = std::stol(std::string(message));
        check.pending += count;
        check.dropped += count;
        return;
    }
    ASSERT_TRUE(message.starts_with("entry ")) << line;
    message.remove_prefix(6);
    const std::size_t space = message.find(' ');
    ASSERT_NE(space, std::string_view::npos) << line;
    const long number = std::stol(std::string(message.substr(0, space)));
    EXPECT_EQ(number, check.next + check.pending) << line;
    EXPECT_EQ(message.substr(space + 1), std::string(200, 'x')) << line;
    check.next = number + 1;
    check.pending = 0;
}

// A reader that stops reading must not stop the threads that log: they go on at once, the log
// keeps what it has room for and, once it can write again, says how many entries it dropped and
// where.
TEST(StandardLogOnAPipe, NeverWaitsForTheReaderAndCountsWhatItDrops) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    setStandardLogDescriptor(writer.get());
    // About 2.7 MB: far more than the pipe and the log's queue hold together.
    constexpr long kEntries = 12000;
    const std::string padding(200, 'x');
    auto logging = std::async(std::launch::async, [&padding] {
        for (long i = 0; i < kEntries; ++i) logLine("entry " + std::to_string(i) + " " + padding);
    });
    EXPECT_EQ(logging.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "logging waited for the reader";

    auto text = std::async(std::launch::async, [&reader] { return readToEnd(reader.get()); });
    logging.wait();
    setStandardLogDescriptor(STDERR_FILENO);
    writer = FileDescriptor();
    const std::string log = text.get();

    LineCheck check;
    std::string_view rest = log;
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(end + 1)) {
        checkLine(rest.substr(0, end), check);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(rest, "") << "the last entry is whole";
    EXPECT_EQ(check.next + check.pending, kEntries);
    EXPECT_GT(check.dropped, 0);
}

}  // namespace
}  // namespace frontserver::http
