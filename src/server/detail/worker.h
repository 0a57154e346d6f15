#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "http/request.h"
#include "server/detail/socket_io.h"
#include "server/detail/server_writer.h"
#include "server/http_server.h"

namespace frontserver::server::detail {

// What one request in flight needs: its parsed head and its writer. Taken from the worker's
// pool when a request begins and returned once its answer is sent, so that a connection idle
// between requests holds none.
struct Exchange {
    http::Request request;
    ServerWriter writer;
};

// A worker's free exchanges. Only the worker's own thread touches it, so it takes no lock.
class ExchangePool {
public:
    class Lease {
    public:
        Lease(ExchangePool& pool, std::unique_ptr<Exchange> exchange)
            : pool_(&pool), exchange_(std::move(exchange)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (exchange_) pool_->release(std::move(exchange_));
        }
        Exchange& operator*() const { return *exchange_; }
        Exchange* operator->() const { return exchange_.get(); }

    private:
        ExchangePool* pool_;
        std::unique_ptr<Exchange> exchange_;
    };

    [[nodiscard]] Lease acquire() {
        if (free_.empty()) return Lease(*this, std::make_unique<Exchange>());
        auto exchange = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(exchange));
    }

private:
    void release(std::unique_ptr<Exchange> exchange) {
        exchange->writer.release();
        free_.push_back(std::move(exchange));
    }

    std::vector<std::unique_ptr<Exchange>> free_;
};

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
