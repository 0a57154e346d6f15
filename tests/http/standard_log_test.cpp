#include "http/standard_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/date.h"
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

    [[nodiscard]] std::string written() const {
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

}  // namespace
}  // namespace frontserver::http
