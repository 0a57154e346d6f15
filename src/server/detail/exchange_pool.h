#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "http/request.h"
#include "server/detail/server_writer.h"

namespace frontserver::server::detail {

// What one request in flight needs: its parsed head and its writer. Taken from the worker's
// pool when a request begins and returned once its answer is sent, so that a connection idle
// between requests holds none.
struct Exchange {
    http::Request request;
    ServerWriter writer;
};

// A worker's free exchanges. Only the worker's own thread touches it, so it takes no lock.
//
// The pool saves the allocations of an exchange per request, which needs only a few free ones:
// a worker runs one request at a time, and most are over before its coroutine next waits. It
// keeps no more than that. Any number of clients can hold a request open at once (a head sent
// slowly, an answer not read), and a head may be 1 MiB of fields; were every exchange kept with
// what it held, memory would stay at the worst that clients ever made of it.
class ExchangePool {
public:
    // Free exchanges kept for reuse; more are freed as they come back.
    static constexpr std::size_t kMaxFree = 16;
    // An exchange whose request grew beyond this is freed rather than kept.
    static constexpr std::size_t kMaxKeptRequestBytes = 16 * 1024;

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

    [[nodiscard]] std::size_t freeCount() const { return free_.size(); }

private:
    void release(std::unique_ptr<Exchange> exchange);

    std::vector<std::unique_ptr<Exchange>> free_;
};

// The heap a request holds: its texts and its header fields.
[[nodiscard]] std::size_t requestFootprint(const http::Request& request);

}  // namespace frontserver::server::detail
