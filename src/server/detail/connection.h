#pragma once

#include <asio/awaitable.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "server/detail/worker.h"

namespace frontserver::server::detail {

using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

// Serves one accepted connection on its worker until it ends: reads each request head, runs
// the handler (or answers itself), drops an unread body, sends the answer, and loops while
// the connection is kept. The coroutine owns the socket; destroying it closes the connection.
asio::awaitable<void> serveConnection(Worker& worker, Socket socket);

}  // namespace frontserver::server::detail
