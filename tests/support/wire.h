#pragma once

// Test helpers that talk to a real server over loopback.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/http_server.h"

namespace frontserver::testing {

// A server on 127.0.0.1 with an ephemeral port, serving on background threads until the
// object is destroyed.
class TestServer {
public:
    explicit TestServer(server::Handler handler, unsigned workers = 2);
    ~TestServer();
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    std::unique_ptr<server::HttpServer> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// A raw TCP client. Every read gives up after a timeout so that a hung server fails the test
// instead of hanging it.
class Client {
public:
    explicit Client(std::uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes);
    // Closes the sending direction (the server then sees end of input).
    void shutdownWrite();
    // Reads exactly one response: its head, then a body by Content-Length, by chunked coding,
    // or up to the close when neither is given (none for a HEAD request or a status without a
    // body). Returns the raw bytes, or what arrived before the timeout or the close.
    std::string readResponse(bool headRequest = false,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the server closes the connection (or the timeout passes).
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the server has closed the connection: end of input (or a reset) within timeout.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    [[nodiscard]] int fd() const { return fd_; }

private:
    std::optional<char> readByte(std::chrono::steady_clock::time_point deadline);
    // Drops the bytes of pending_ that have been handed out.
    std::string takePending();
    int fd_ = -1;
    // Bytes received but not handed out yet: those from pendingOffset_ on.
    std::string pending_;
    std::size_t pendingOffset_ = 0;
};

// Sends request on a new connection, closes the sending direction (so that the server, having
// answered, meets the end of input and closes) and returns everything until the server closes.
std::string roundTrip(std::uint16_t port, std::string_view request);

// Replaces the value of every "Date: " header by "<date>" after checking it is a 29-byte
// IMF-fixdate; a malformed one is left as it is so that the comparison fails.
std::string maskDate(std::string_view response);

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Writes a file below the directory, creating its parent directories.
    void write(const std::filesystem::path& relative, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// Changes the working directory for the lifetime of the object.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir);
    ~ScopedWorkingDirectory();

private:
    std::filesystem::path previous_;
};

// Sends everything written to a descriptor (standard error by default) into a file while it
// lives; text() gives what was captured so far, the standard log's queued entries included.
class CaptureDescriptor {
public:
    explicit CaptureDescriptor(int fd = 2);
    ~CaptureDescriptor();
    [[nodiscard]] std::string text() const;

private:
    int fd_;
    int saved_ = -1;
    std::filesystem::path file_;
};

}  // namespace frontserver::testing
