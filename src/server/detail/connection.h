#pragma once

#include "http/file_descriptor.h"
#include "server/detail/listener.h"
#include "server/detail/task.h"
#include "server/detail/worker.h"

namespace frontserver::server::detail {

// Serves one accepted connection on its worker until it ends: reads each request head, runs
// the handler (or answers itself), drops an unread body, sends the answer, and loops while
// the connection is kept. The coroutine owns the socket; destroying it closes the connection.
// The connection counts in worker.held until it ends; a failure that escapes it is logged.
[[nodiscard]] Task<void> serveConnection(Worker& worker, http::FileDescriptor socket,
                                         const PeerAddress& peer);

}  // namespace frontserver::server::detail
