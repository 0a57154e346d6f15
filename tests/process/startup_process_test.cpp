// GCC 12 reports std::regex internals as maybe uninitialized when built with the sanitizers;
// the warning is about the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The built executable as a child process in a temporary working directory, its standard
// output and standard error captured in files beside that directory. Killed when destroyed.
class FrontserverProcess {
public:
    // routerMode: the value of ROUTER_MODE, or nullopt to leave it unset.
    // sessionKey: the value of SESSION_AUTH_KEY, or nullopt to leave it unset.
    // arguments: the command line behind the program's name; extraEnvironment: more
    // "NAME=value" entries.
    explicit FrontserverProcess(std::optional<std::string> routerMode = std::nullopt,
                                std::optional<std::string> sessionKey = std::nullopt,
                                std::vector<std::string> arguments = {},
                                std::vector<std::string> extraEnvironment = {}) {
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

        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here on: the parent has threads.
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (outFd < 0 || errFd < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            ::execve(FRONTSERVER_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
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

}  // namespace
}  // namespace frontserver::testing
