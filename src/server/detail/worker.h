#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "server/detail/event_loop.h"
#include "server/detail/exchange_pool.h"
#include "server/detail/hand_off.h"
#include "server/http_server.h"

namespace frontserver::server::detail {

// The bytes one receive may take in. Shared by the worker's connections: a connection keeps
// only what is left over after a request, so idle connections cost no buffer.
constexpr std::size_t kReceiveBufferBytes = 64 * 1024;

// One worker thread: its event loop, and what its connections share. Members are destroyed in
// reverse order: the event loop (and with it every connection) before the pool it borrows from.
struct Worker {
    explicit Worker(const Handler& h) : handler(h) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const Handler& handler;
    ExchangePool exchanges;
    std::unique_ptr<char[]> receiveBuffer = std::make_unique<char[]>(kReceiveBufferBytes);
    // Small answers to pipelined requests, held until the connection's next wait; only the
    // connection running at the time has any here.
    std::string heldAnswers;
    HandOffInbox inbox;
    EventLoop loop;
    // The connections the worker serves and those handed to it on their way. Written by every
    // worker: on a cache line of its own, so that updating it does not evict a neighbour's.
    alignas(64) std::atomic<int> held{0};
};

}  // namespace frontserver::server::detail
