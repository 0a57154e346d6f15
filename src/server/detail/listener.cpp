/*
 * Turns a "host:port" text into a bound, listening, non-blocking TCP socket, and holds the helpers
 * around it: the peer's address as text, the backlog cap and the raised descriptor limit.
 * openListener parses, resolves or takes the wildcard, opens the socket (falling back to IPv4
 * without IPv6), sets options, binds, listens and reads back the bound port. Failures come back as
 * text in the variant.
 */
#include "server/detail/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace frontserver::server::detail {
namespace {

// Keep-alive probes start after this much idle time, and repeat at this interval.
constexpr int kKeepAliveSeconds = 15;

// dualStack marks the IPv6 wildcard, the only address opened with IPV6_V6ONLY off so it also takes
// IPv4 peers, and the only one allowed to fall back to IPv4.
struct ListenAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool dualStack = false;
};

std::string failure(std::string_view address, std::string_view call, int error) {
    std::string text = "listen tcp ";
    text.append(address).append(": ").append(call).append(": ").append(std::strerror(error));
    return text;
}

// The address is named twice: in the prefix and again after "address".
std::string addressFailure(std::string_view address, std::string_view why) {
    std::string text = "listen tcp ";
    text.append(address).append(": address ").append(address).append(": ").append(why);
    return text;
}

// The wildcard on port, IPv6 (marked dual-stack) or IPv4, with the port in network byte order.
ListenAddress anyAddress(bool ipv6, std::uint16_t port) {
    ListenAddress a;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        a.dualStack = true;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&a.storage);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
    }
    return a;
}

// A literal address, or a name looked up with the resolver (IPv4 preferred, as for
// "localhost").
bool resolveHost(const std::string& host, std::uint16_t port, ListenAddress& out) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    const addrinfo* pick = found;
    // The first IPv4 entry wins; with none, the first entry of any family is kept.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
    }
    std::memcpy(&out.storage, pick->ai_addr, pick->ai_addrlen);
    out.length = pick->ai_addrlen;
    if (pick->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
    }
    ::freeaddrinfo(found);
    return true;
}

int openSocket(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
}

// Set once here rather than on every connection: Linux gives an accepted socket the listening
// socket's options. Small answers go out at once (no Nagle delay), and a peer that vanished
// without a word is noticed by keep-alive probes. A system that refuses them still serves.
void setConnectionOptions(int fd) {
    // The same value is the idle time and the interval between probes; the number of probes stays
    // the system's.
    const int on = 1, idle = kKeepAliveSeconds;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
}

// Reads back the port actually bound, which differs from the requested one when port 0 let the
// kernel choose; 0 when getsockname fails.
std::uint16_t boundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

int maxListenBacklog() {
    // A missing file, unreadable text or a value of zero or less falls back to SOMAXCONN.
    std::ifstream file("/proc/sys/net/core/somaxconn");
    long value = 0;
    if (file >> value && value > 0) {
        // The kernel keeps the backlog in an unsigned 16-bit field before Linux 4.1.
        return value > 65535 ? 65535 : static_cast<int>(value);
    }
    return SOMAXCONN;
}

std::variant<OpenListener, std::string> openListener(std::string_view address) {
    // The last colon splits host from port, so an IPv6 host must be bracketed: "[::1]:80" gives
    // host "::1", while "::1:80" leaves colons in the host and is refused.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return addressFailure(address, "missing port in address");
    std::string_view host = address.substr(0, colon);
    const std::string_view portText = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return addressFailure(address, "too many colons in address");
    }
    unsigned port = 0;
    // Digits only and all of them: "8080" passes, while "", "80x" (not all consumed) and "70000"
    // (over 65535) are refused.
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        port > 65535)
        return addressFailure(address, "invalid port");

    ListenAddress where;
    // An empty host, as in ":8080", means every interface: the IPv6 wildcard, dual-stack.
    if (host.empty()) {
        where = anyAddress(true, static_cast<std::uint16_t>(port));
    } else if (!resolveHost(std::string(host), static_cast<std::uint16_t>(port), where)) {
        return addressFailure(address, "no such host");
    }

    http::FileDescriptor fd(openSocket(where.storage.ss_family));
    if (fd.get() < 0 && where.dualStack && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        // No IPv6 here: every interface means every IPv4 interface.
        where = anyAddress(false, static_cast<std::uint16_t>(port));
        fd = http::FileDescriptor(openSocket(AF_INET));
    }
    if (fd.get() < 0) return failure(address, "socket", errno);

    const int on = 1, off = 0;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still in
    // TIME_WAIT.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return failure(address, "setsockopt", errno);
    // Turned off explicitly, as the system default may be on, so the wildcard also takes IPv4
    // peers as mapped addresses.
    if (where.dualStack && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        return failure(address, "setsockopt", errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where.storage), where.length) != 0)
        return failure(address, "bind", errno);
    if (::listen(fd.get(), maxListenBacklog()) != 0) return failure(address, "listen", errno);
    setConnectionOptions(fd.get());

    OpenListener listener;
    // Read after listen, so a port of 0 in the address yields the one the kernel picked.
    listener.port = boundPort(fd.get());
    listener.socket = std::move(fd);
    return listener;
}

// An IPv4 peer reached through a dual-stack socket arrives mapped into IPv6 and is shown as plain
// IPv4.
PeerName namePeer(const PeerAddress& peer) {
    PeerName name;
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer.storage);
        name.port = ntohs(in6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr in4{};
            // The IPv4 address sits in the last four bytes of the mapped one, as in
            // ::ffff:192.0.2.1.
            std::memcpy(&in4, in6->sin6_addr.s6_addr + 12, sizeof in4);
            ::inet_ntop(AF_INET, &in4, text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        }
    } else if (peer.storage.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer.storage);
        name.port = ntohs(in4->sin_port);
        ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    }
    name.ip = text;
    return name;
}

// Raises the soft descriptor limit to the hard one and returns the limit now in force, or 0 when
// it cannot be read.
std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Refused (a hard limit above what the kernel allows): the old limit stands.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

}  // namespace frontserver::server::detail
