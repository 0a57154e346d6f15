#include "server/detail/hand_off.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace frontserver::server::detail {

namespace {

// One message of a channel: its payload and room for one descriptor.
class Envelope {
public:
    explicit Envelope(iovec payload) : payload_(payload) {
        message.msg_iov = &payload_;
        message.msg_iovlen = 1;
        message.msg_control = control_;
        message.msg_controllen = sizeof control_;
    }
    Envelope(const Envelope&) = delete;
    Envelope& operator=(const Envelope&) = delete;

    msghdr message{};

private:
    iovec payload_;
    alignas(cmsghdr) char control_[CMSG_SPACE(sizeof(int))] = {};
};

}  // namespace

std::optional<HandOffChannel> openHandOffChannel() {
    int ends[2];
    // Datagrams keep one connection per message, and each message's descriptor with it.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return std::nullopt;
    return HandOffChannel{http::FileDescriptor(ends[0]), http::FileDescriptor(ends[1])};
}

bool passConnection(const HandOffChannel& channel, const http::FileDescriptor& connection,
                    const asio::ip::tcp::endpoint& peer) {
    Envelope envelope({const_cast<void*>(static_cast<const void*>(peer.data())), peer.size()});
    msghdr& message = envelope.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = connection.get();
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    for (;;) {
        const ssize_t n = ::sendmsg(channel.sending.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

void endHandOffs(const HandOffChannel& channel) {
    // Shut down rather than closed: the descriptor stays the same for the workers that send.
    ::shutdown(channel.sending.get(), SHUT_RDWR);
}

std::optional<PassedConnection> takeConnection(const HandOffChannel& channel) {
    PassedConnection passed;
    Envelope envelope({passed.peer.data(), passed.peer.capacity()});
    msghdr& message = envelope.message;
    ssize_t n;
    do {
        n = ::recvmsg(channel.receiving.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    if (n == 0 && message.msg_controllen == 0) {
        errno = EPIPE;
        return std::nullopt;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        int fd;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        passed.fd = http::FileDescriptor(fd);
    }
    // Only this process writes to the channel, one whole message at a time; a message without
    // a descriptor would mean the receiver may hold no more, and is dropped.
    if (!passed.fd || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        errno = EMFILE;
        return std::nullopt;
    }
    passed.peer.resize(static_cast<std::size_t>(n));
    return passed;
}

}  // namespace frontserver::server::detail
