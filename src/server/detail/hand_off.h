#pragma once

#include <asio/ip/tcp.hpp>
#include <optional>

#include "http/file_descriptor.h"

namespace frontserver::server::detail {

// Hands an accepted connection from the worker that accepted it to another, one message per
// connection carrying its descriptor and the peer's address. Workers that keep descriptor
// tables of their own (takePrivateDescriptorTable, in worker_isolation.h) cannot share a
// descriptor number, but the kernel puts a descriptor passed this way into the receiver's
// table.
//
// Both ends are made before the workers start, so that they are in every table a worker copies.
struct HandOffChannel {
    http::FileDescriptor sending;    // the other workers' end, non-blocking
    http::FileDescriptor receiving;  // the receiving worker's end, non-blocking
};

// A new channel, or nullopt with errno set.
[[nodiscard]] std::optional<HandOffChannel> openHandOffChannel();

// Passes connection to the channel's receiver. False (errno set) when the channel cannot take
// it now: the receiver has not yet taken as many messages as the channel holds, or is gone. The
// descriptor stays with the caller either way; the receiver has a copy of its own once this
// succeeds. Several workers may pass through one channel at once: each message arrives whole.
[[nodiscard]] bool passConnection(const HandOffChannel& channel,
                                  const http::FileDescriptor& connection,
                                  const asio::ip::tcp::endpoint& peer);

// Ends the channel: its receiver sees the end once it has taken what was passed before, and
// later passes fail. Safe while another thread passes connections through it.
void endHandOffs(const HandOffChannel& channel);

struct PassedConnection {
    http::FileDescriptor fd;
    asio::ip::tcp::endpoint peer;
};

// The next connection passed through the channel, or nullopt with errno set: EAGAIN when there
// is none yet, EMFILE when one came that the receiver had no room for, EPIPE once the channel
// has ended (endHandOffs).
[[nodiscard]] std::optional<PassedConnection> takeConnection(const HandOffChannel& channel);

}  // namespace frontserver::server::detail
