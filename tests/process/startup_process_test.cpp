// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/file_descriptor.h"
#include "support/wire.h"

extern char** environ;

namespace frontserver::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 7341;
constexpr std::string_view kStartupLine = "listen and serve on :7341";

bool acceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the child's standard streams are set up. By default its standard output and standard
// error go to files; an operator's terminal or log shipper can leave them in worse states.
struct Streams {
    enum class Error {
        file,
        // A pipe that this test reads only when it chooses to: a paused terminal or a stalled
        // log shipper.
        unreadPipe,
        // A pipe whose only reader is gone before the child starts.
        pipeWithoutReader,
    };
    Error error = Error::file;
    // A standard descriptor (0, 1 or 2) the child starts without, as with "2>&-"; -1 for none.
    int closed = -1;
};

// The built executable as a child process in a temporary working directory, its standard
// output and standard error captured in files beside that directory (or as Streams asks).
// Killed when destroyed.
class FrontserverProcess {
public:
    explicit FrontserverProcess(Streams streams)
        : FrontserverProcess(std::nullopt, std::nullopt, {}, {}, streams) {}

    // routerMode: the value of ROUTER_MODE, or nullopt to leave it unset.
    // sessionKey: the value of SESSION_AUTH_KEY, or nullopt to leave it unset.
    // arguments: the command line behind the program's name; extraEnvironment: more
    // "NAME=value" entries.
    explicit FrontserverProcess(std::optional<std::string> routerMode = std::nullopt,
                                std::optional<std::string> sessionKey = std::nullopt,
                                std::vector<std::string> arguments = {},
                                std::vector<std::string> extraEnvironment = {},
                                Streams streams = {}) {
        dir_.write("assets/dist/index.html", "<!doctype html><title>app</title>\n");
        auto environment = environmentWith(routerMode, sessionKey);
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::vector<char*> argv = {const_cast<char*>(FRONTSERVER_BINARY)};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const std::string out = (dir_.path() / "stdout").string();
        const std::string err = (dir_.path() / "stderr").string();
        const std::string work = dir_.path().string();
        int pipeEnds[2] = {-1, -1};
        if (streams.error != Streams::Error::file && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        if (streams.error == Streams::Error::pipeWithoutReader) ::close(pipeEnds[0]);
        if (streams.error == Streams::Error::unreadPipe)
            errorPipe_ = http::FileDescriptor(pipeEnds[0]);

        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here on: the parent has threads.
            // Close-on-exec: the server gets these only as descriptors 1 and 2.
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int errFd =
                pipeEnds[1] >= 0
                    ? pipeEnds[1]
                    : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (outFd < 0 || errFd < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            if (streams.closed >= 0) ::close(streams.closed);
            ::execve(FRONTSERVER_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
        if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    }

    ~FrontserverProcess() { kill(); }
    FrontserverProcess(const FrontserverProcess&) = delete;
    FrontserverProcess& operator=(const FrontserverProcess&) = delete;

    // Until the server accepts connections on port 7341; false when the process ended or the
    // timeout passed first.
    bool waitUntilListening(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!running()) return false;
            if (acceptsConnections(kPort)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The exit status once the process ended by itself; nullopt when it still ran at the
    // timeout or was ended by a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (!waitStatus_ || !WIFEXITED(*waitStatus_)) return std::nullopt;
        return WEXITSTATUS(*waitStatus_);
    }

    void kill() { endWith(SIGKILL); }

    // Sends the signal and waits for the process to end; returns the signal that ended it, or
    // nullopt when it exited by itself.
    std::optional<int> endWith(int signal) {
        if (running()) {
            ::kill(pid_, signal);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            waitStatus_ = status;
        }
        if (!waitStatus_ || !WIFSIGNALED(*waitStatus_)) return std::nullopt;
        return WTERMSIG(*waitStatus_);
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] std::string standardOutput() const { return readFile(dir_.path() / "stdout"); }
    [[nodiscard]] std::string standardError() const { return readFile(dir_.path() / "stderr"); }

    // With Streams::Error::unreadPipe: reads the pipe until `enough` holds for all that was read
    // from it so far, or the timeout passes; returns all of it.
    template <typename Predicate>
    std::string readErrorPipeUntil(Predicate enough, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!enough(std::as_const(piped_))) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd ready{errorPipe_.get(), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(errorPipe_.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            piped_.append(buffer, static_cast<std::size_t>(n));
        }
        return piped_;
    }

private:
    static std::vector<std::string> environmentWith(const std::optional<std::string>& mode,
                                                    const std::optional<std::string>& key) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (text.starts_with("ROUTER_MODE=") || text.starts_with("SESSION_AUTH_KEY=")) continue;
            environment.emplace_back(text);
        }
        if (mode) environment.push_back("ROUTER_MODE=" + *mode);
        if (key) environment.push_back("SESSION_AUTH_KEY=" + *key);
        return environment;
    }

    bool running() {
        if (pid_ <= 0 || waitStatus_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        waitStatus_ = status;
        return false;
    }

    TempDir dir_;
    pid_t pid_ = -1;
    std::optional<int> waitStatus_;
    http::FileDescriptor errorPipe_;
    std::string piped_;
};

// Holds port 7341 on every IPv4 interface, as another server would.
class PortSquatter {
public:
    PortSquatter() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~PortSquatter() { ::close(fd_); }
    PortSquatter(const PortSquatter&) = delete;
    PortSquatter& operator=(const PortSquatter&) = delete;
    [[nodiscard]] bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

constexpr std::string_view kProbeRequest = "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n";

TEST(FrontserverProcess, WritesOnlyTheStartLineWhileServing) {
    const std::vector<std::optional<std::string>> modes = {std::nullopt, "", "debug", "release",
                                                           "test"};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode ? "ROUTER_MODE=" + *mode : "ROUTER_MODE unset");
        ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
        FrontserverProcess process(mode);
        ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
        {
            Client client(kPort);
            for (int i = 0; i < 3; ++i) {
                client.send(kProbeRequest);
                const std::string response = client.readResponse();
                EXPECT_EQ(response.substr(0, 17), "HTTP/1.1 200 OK\r\n");
                EXPECT_EQ(response.substr(response.size() - 17), "{\"message\":\"jyr\"}");
            }
            client.send("GET /no/such/page HTTP/1.1\r\nHost: t\r\n\r\n");
            EXPECT_FALSE(client.readResponse().empty());
        }
        EXPECT_EQ(process.standardError(), kStartupLine);
        EXPECT_EQ(process.standardOutput(), "");
        process.kill();
    }
}

// The "Max open files" line of /proc/<pid>/limits: its soft and hard limits.
std::pair<std::string, std::string> descriptorLimits(pid_t pid) {
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

TEST(FrontserverProcess, RaisesItsDescriptorLimitSoThatConnectionsAreNotCappedByIt) {
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 512 || saved.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "a hard limit of " << saved.rlim_max << " cannot show the raise";
    // Started with the soft limit that most systems give a service.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    FrontserverProcess process;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
    const auto [soft, hard] = descriptorLimits(process.pid());
    EXPECT_EQ(soft, std::to_string(saved.rlim_max));
    EXPECT_EQ(soft, hard);
}

// Out of descriptors, the server leaves new connections waiting in the listen queue and takes
// them as its own connections end: every client is answered, none is taken and dropped.
TEST(FrontserverProcess, AnswersEveryClientWhileShortOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check memory, which "
                    "this test takes away from the server";
#endif
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    FrontserverProcess process;
    ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
    constexpr rlim_t kLimit = 64;
    constexpr std::size_t kClients = 400;
    const rlimit tight{kLimit, kLimit};
    ASSERT_EQ(::prlimit(process.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(kPort));
        clients.back()->send(kProbeRequest);
    }
    // Kept open until answered, the first connections take every descriptor the server has.
    std::size_t answered = 0;
    for (auto& client : clients) {
        const std::string response = client->readResponse(false, 30s);
        client.reset();
        if (response.starts_with("HTTP/1.1 200 OK\r\n") &&
            response.ends_with("{\"message\":\"jyr\"}"))
            ++answered;
    }
    EXPECT_EQ(answered, kClients);
    EXPECT_NE(process.standardError().find("http: Accept error: Too many open files"),
              std::string::npos)
        << "the limit was never reached";
}

TEST(FrontserverProcess, RefusesAnUnknownRouterModeBeforeStarting) {
    for (const std::string_view mode : {"Release", "production", " debug"}) {
        SCOPED_TRACE(mode);
        FrontserverProcess process{std::string(mode)};
        EXPECT_EQ(process.waitForExit(), 2);
        const std::string standardError = process.standardError();
        const std::string firstLine = standardError.substr(0, standardError.find('\n'));
        EXPECT_EQ(firstLine, "panic: router mode unknown: " + std::string(mode) +
                                 " (available mode: debug release test)");
        EXPECT_EQ(standardError.find(kStartupLine), std::string::npos) << standardError;
        EXPECT_NE(standardError.find("\n\nthread 1 [running]:\n"), std::string::npos)
            << standardError;
        EXPECT_NE(standardError.find("main.cpp:"), std::string::npos) << standardError;
        EXPECT_EQ(process.standardOutput(), "");
    }
}

TEST(FrontserverProcess, EndsWithAReportOnTheStartLineWhenThePortIsTaken) {
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    PortSquatter squatter;
    ASSERT_TRUE(squatter.listening());
    FrontserverProcess process;
    EXPECT_EQ(process.waitForExit(), 2);
    const std::string standardError = process.standardError();
    const std::string firstLine = standardError.substr(0, standardError.find('\n'));
    EXPECT_EQ(firstLine.rfind(std::string(kStartupLine) + "panic: ", 0), 0u) << standardError;
    EXPECT_NE(firstLine.find("listen tcp :7341: bind: "), std::string::npos) << standardError;
    EXPECT_NE(standardError.find("\n\nthread 1 [running]:\n"), std::string::npos);
    EXPECT_EQ(process.standardOutput(), "");
}

TEST(FrontserverProcess, RefusesASessionKeyOfTheWrongLengthWithoutShowingIt) {
    for (const std::string_view key : {"~", "Zq7#kP", "Zq7#kP9!xW"}) {
        SCOPED_TRACE(key.size());
        ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
        FrontserverProcess process(std::nullopt, std::string(key));
        if (key.size() == 6) {
            EXPECT_TRUE(process.waitUntilListening()) << process.standardError();
            EXPECT_EQ(process.standardError(), kStartupLine);
            process.kill();
            continue;
        }
        EXPECT_EQ(process.waitForExit(), 2);
        const std::string standardError = process.standardError();
        EXPECT_EQ(standardError.rfind("panic: ", 0), 0u) << standardError;
        EXPECT_NE(standardError.find("6 bytes"), std::string::npos) << standardError;
        EXPECT_EQ(standardError.find(key), std::string::npos) << standardError;
        EXPECT_EQ(standardError.find(kStartupLine), std::string::npos) << standardError;
    }
}

// The first line the standard log writes while serving stands on the line of the start line,
// which has no line end of its own.
TEST(FrontserverProcess, ContinuesTheStartLineWithTheFirstLogLine) {
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    FrontserverProcess process;
    ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
    EXPECT_TRUE(roundTrip(kPort, "GET /ping?a=1;b=2 HTTP/1.1\r\nHost: t\r\n\r\n")
                    .ends_with("{\"message\":\"jyr\"}"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (process.standardError().find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const std::regex expected(
        R"(listen and serve on :7341\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: URL query contains )"
        R"(semicolon, which is no longer a supported separator; parts of the query may be )"
        R"(stripped when parsed; see \S+\n)");
    EXPECT_TRUE(std::regex_match(process.standardError(), expected)) << process.standardError();
    EXPECT_EQ(process.standardOutput(), "");
}

std::string roundTripIpv6(std::uint16_t port, std::string_view request) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The address is fixed: neither arguments nor the environment move it, and it takes IPv4 and
// IPv6 clients alike.
TEST(FrontserverProcess, ListensOnPort7341ForIpv4AndIpv6WhateverItIsGiven) {
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    FrontserverProcess process(std::nullopt, std::nullopt, {"--port", "8080", "127.0.0.1:9"},
                               {"PORT=8080", "ADDR=127.0.0.1:9", "LISTEN_ADDRESS=:9"});
    ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
    const std::string probe = "GET /ping HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(roundTrip(kPort, probe).ends_with("{\"message\":\"jyr\"}"));
    EXPECT_TRUE(roundTripIpv6(kPort, probe).ends_with("{\"message\":\"jyr\"}"));
    EXPECT_EQ(process.standardError(), kStartupLine);
}

// Nothing handles an interrupt: it ends the process at once, with nothing more written.
TEST(FrontserverProcess, EndsAtOnceAndSilentlyOnAnInterrupt) {
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    FrontserverProcess process;
    ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
    Client idle(kPort);
    idle.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_FALSE(idle.readResponse().empty());
    EXPECT_EQ(process.endWith(SIGINT), SIGINT);
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_EQ(process.standardError(), kStartupLine);
    EXPECT_EQ(process.standardOutput(), "");
}

constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; parts of the "
    "query may be stripped when parsed; see https://url.spec.whatwg.org/#urlencoded-parsing";
constexpr int kFloodBatch = 50;

// Sends batches of kFloodBatch pipelined requests whose query holds ";" on each of the
// connections at once, each batch once the one before it is answered; returns how many requests
// were answered 200. A connection that stops being answered stops there.
int floodWithSemicolonQueries(int connections, int batches) {
    std::string batch;
    for (int i = 0; i < kFloodBatch; ++i) batch += "GET /ping?a=1;b=2 HTTP/1.1\r\nHost: t\r\n\r\n";
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            try {
                Client client(kPort);
                for (int b = 0; b < batches; ++b) {
                    client.send(batch);
                    for (int i = 0; i < kFloodBatch; ++i) {
                        if (!client.readResponse().starts_with("HTTP/1.1 200 OK\r\n")) return;
                        ++answered;
                    }
                }
            } catch (const std::system_error&) {
                // Not connected: its requests count as unanswered.
            }
        });
    }
    for (auto& client : clients) client.join();
    return answered;
}

bool answersProbe() {
    Client client(kPort);
    client.send(kProbeRequest);
    return client.readResponse().ends_with("{\"message\":\"jyr\"}");
}

// What a stretch of the standard log holds, counted by line. A line cut short or foreign to
// the log counts as other; an unfinished last line is not counted.
struct LogCount {
    int warnings = 0;
    long dropped = 0;
    int other = 0;
};

bool hasLogTimestamp(std::string_view line) {
    constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
}

LogCount countLogLines(std::string_view log) {
    constexpr std::string_view kDroppedLead = "standard log: ";
    constexpr std::string_view kDroppedTail =
        " entries dropped while standard error was not keeping up";
    LogCount count;
    for (std::size_t end; (end = log.find('\n')) != std::string_view::npos;
         log.remove_prefix(end + 1)) {
        std::string_view line = log.substr(0, end);
        if (!hasLogTimestamp(line)) {
            ++count.other;
            continue;
        }
        line.remove_prefix(20);
        if (line == kSemicolonWarning) {
            ++count.warnings;
        } else if (line.starts_with(kDroppedLead) && line.ends_with(kDroppedTail)) {
            line.remove_prefix(kDroppedLead.size());
            line.remove_suffix(kDroppedTail.size());
            count.dropped += std::stol(std::string(line));
        } else {
            ++count.other;
        }
    }
    return count;
}

// A reader that stops reading (a paused terminal, a stalled log shipper) must not stop the
// server: a request never waits for the log, and the log catches up once read again, with a
// count of the lines it had no room for.
TEST(FrontserverProcess, KeepsServingWhileNobodyReadsItsStandardError) {
    ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
    FrontserverProcess process(Streams{Streams::Error::unreadPipe});
    ASSERT_TRUE(process.waitUntilListening());
    // 8000 warnings: far more than the pipe and the log's own queue hold.
    constexpr int kConnections = 16;
    constexpr int kBatches = 10;
    constexpr int kFlood = kConnections * kBatches * kFloodBatch;
    EXPECT_EQ(floodWithSemicolonQueries(kConnections, kBatches), kFlood);
    EXPECT_TRUE(answersProbe());

    const std::string log = process.readErrorPipeUntil([](std::string_view text) {
        if (!text.starts_with(kStartupLine)) return false;
        const LogCount count = countLogLines(text.substr(kStartupLine.size()));
        return count.warnings + count.dropped >= kFlood;
    });
    ASSERT_TRUE(log.starts_with(kStartupLine)) << log.substr(0, 200);
    const LogCount count = countLogLines(std::string_view(log).substr(kStartupLine.size()));
    EXPECT_EQ(count.warnings + count.dropped, kFlood);
    EXPECT_GT(count.dropped, 0);
    EXPECT_EQ(count.other, 0);
    EXPECT_TRUE(log.ends_with('\n'));

    // Writing works again: the next warning comes through.
    EXPECT_EQ(floodWithSemicolonQueries(1, 1), kFloodBatch);
    const std::string more = process.readErrorPipeUntil([&log](std::string_view text) {
        return countLogLines(text.substr(log.size())).warnings >= kFloodBatch;
    });
    EXPECT_EQ(countLogLines(std::string_view(more).substr(log.size())).warnings, kFloodBatch);
}

// Started with a standard stream closed ("2>&-"), the server must not hand that number to the
// first descriptor it opens, which would then receive whatever is meant for the stream.
TEST(FrontserverProcess, ServesWithAStandardStreamClosedAtStart) {
    for (const int closed : {0, 1, 2}) {
        SCOPED_TRACE(closed);
        ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
        FrontserverProcess process(Streams{Streams::Error::file, closed});
        ASSERT_TRUE(process.waitUntilListening()) << process.standardError();
        const auto fd = "/proc/" + std::to_string(process.pid()) + "/fd/" + std::to_string(closed);
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(fd, error), "/dev/null") << error.message();

        constexpr int kConnections = 8;
        constexpr int kBatches = 2;
        EXPECT_EQ(floodWithSemicolonQueries(kConnections, kBatches),
                  kConnections * kBatches * kFloodBatch);
        EXPECT_TRUE(answersProbe());
        if (closed != 2) {
            const std::string log = process.standardError();
            ASSERT_TRUE(log.starts_with(kStartupLine)) << log;
            const LogCount count = countLogLines(std::string_view(log).substr(kStartupLine.size()));
            // The last warnings may still be on their way.
            EXPECT_LE(count.warnings, kConnections * kBatches * kFloodBatch);
            EXPECT_EQ(count.other, 0);
        }
        process.kill();
    }
}

// A log reader that went away (a closed terminal, a dead log shipper) ends nothing: what is
// written to standard error is lost, and the process serves on, or ends with its own status.
TEST(FrontserverProcess, OutlivesTheReaderOfItsStandardError) {
    {
        ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
        FrontserverProcess process(Streams{Streams::Error::pipeWithoutReader});
        ASSERT_TRUE(process.waitUntilListening());
        EXPECT_EQ(floodWithSemicolonQueries(4, 1), 4 * kFloodBatch);
        EXPECT_TRUE(answersProbe());
    }
    {
        ASSERT_FALSE(acceptsConnections(kPort)) << "port 7341 is in use by another process";
        PortSquatter squatter;
        ASSERT_TRUE(squatter.listening());
        FrontserverProcess process(Streams{Streams::Error::pipeWithoutReader});
        EXPECT_EQ(process.waitForExit(), 2);
    }
}

}  // namespace
}  // namespace frontserver::testing
