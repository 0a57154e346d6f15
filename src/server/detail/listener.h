#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "http/file_descriptor.h"

namespace frontserver::server::detail {

struct OpenListener {
    http::FileDescriptor socket;
    std::uint16_t port = 0;
};

// A connection's peer as accept reported it.
struct PeerAddress {
    sockaddr_storage storage{};
    socklen_t length = sizeof(sockaddr_storage);
};

// The peer's address as text ("192.0.2.1", "2001:db8::1"; an IPv4 client of a dual-stack
// listener as its IPv4 address), and its port.
struct PeerName {
    std::string ip;
    std::uint16_t port = 0;
};
[[nodiscard]] PeerName namePeer(const PeerAddress& peer);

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
