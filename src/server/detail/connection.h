#pragma once

#include <asio/awaitable.hpp>

#include "server/detail/socket_io.h"
#include "server/detail/worker.h"

namespace frontserver::server::detail {

// Serves one accepted connection on its worker until it ends: reads each request head, runs
// the handler (or answers itself), drops an unread body, sends the answer, and loops while
// the connection is kept. The coroutine owns the socket; destroying it closes the connection.
// peer is the client's address as accept reported it.
asio::awaitable<void> serveConnection(Worker& worker, Socket socket, asio::ip::tcp::endpoint peer);

}  // namespace frontserver::server::detail
