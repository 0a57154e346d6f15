#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace frontserver::server::detail {

// Owns the listening descriptor until the acceptor takes it over with release().
class ListenSocket {
public:
    explicit ListenSocket(int fd) noexcept : fd_(fd) {}
    ListenSocket(ListenSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ListenSocket& operator=(ListenSocket&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~ListenSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

struct OpenListener {
    ListenSocket socket{-1};
    bool ipv6 = false;
    std::uint16_t port = 0;
};

// Opens a listening TCP socket on "host:port". An empty host means every local interface: one
// dual-stack IPv6 socket that also takes IPv4 clients, or an IPv4 socket where the system has
// no IPv6. The backlog is the largest the system allows. On failure gives the error's text,
// "listen tcp <address>: <call>: <system message>".
[[nodiscard]] std::variant<OpenListener, std::string> openListener(std::string_view address);

// The largest listen backlog the system accepts.
[[nodiscard]] int maxListenBacklog();

// Raises the process's soft limit on open descriptors to its hard limit. Every connection is a
// descriptor and the server sets no limit of its own on connections, but the usual soft limit
// of 1024 would cap them at about a thousand. Returns the soft limit now in force.
std::uint64_t raiseDescriptorLimit();

}  // namespace frontserver::server::detail
