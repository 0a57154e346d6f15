#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "server/detail/exchange_pool.h"
#include "server/detail/socket_io.h"
#include "server/http_server.h"

namespace frontserver::server::detail {

// The bytes one receive may take in. Shared by the worker's connections: a connection keeps
// only what is left over after a request, so idle connections cost no buffer.
constexpr std::size_t kReceiveBufferBytes = 64 * 1024;

// One event loop on one thread, and what its connections share. Members are destroyed in
// reverse order: the event loop (and with it every connection) before the pool it borrows from.
struct Worker {
    explicit Worker(const Handler& h) : handler(h) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const Handler& handler;
    ExchangePool exchanges;
    std::unique_ptr<char[]> receiveBuffer = std::make_unique<char[]>(kReceiveBufferBytes);
    asio::io_context context{1};
    Reactor& reactor = asio::use_service<Reactor>(context);
};

}  // namespace frontserver::server::detail
