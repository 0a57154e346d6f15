#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "server/detail/event_loop.h"
#include "server/detail/task.h"

namespace frontserver::server::detail {

// Bytes received but not yet used: the rest of a packet after a request head, possibly the next
// request. Consuming from the front is cheap; the storage is dropped when it runs empty so that
// an idle connection keeps nothing but the queue's own few bytes.
class ByteQueue {
public:
    [[nodiscard]] bool empty() const { return start_ == size_; }
    [[nodiscard]] std::string_view view() const {
        return {bytes_.get() + start_, static_cast<std::size_t>(size_ - start_)};
    }
    void consume(std::size_t n);
    void append(std::string_view data);
    void clear() { start_ = size_ = 0; }
    void releaseMemory();

private:
    std::unique_ptr<char[]> bytes_;
    // What a connection keeps between requests is bounded by the head limit (about 1 MiB).
    std::uint32_t capacity_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t size_ = 0;
};

// The receiving side of one connection: receives into its worker's shared buffer, and keeps
// what a request left over. Follows the socket's readiness so that a wait costs no call that
// could only fail with EAGAIN.
class ConnectionReader {
public:
    struct Received {
        enum Kind { Data, End, Failed, WouldBlock } kind;
        // Valid until the coroutine next waits: it lies in the worker's shared buffer.
        std::string_view data;
    };

    ConnectionReader(Watch& watch, char* buffer, std::size_t bufferBytes)
        : watch_(watch), buffer_(buffer), bufferBytes_(bufferBytes) {}

    // One receive if the socket may have input; WouldBlock when it has none.
    [[nodiscard]] Received receiveNow();
    // One receive, waiting for input as long as it takes.
    [[nodiscard]] Task<Received> receive();
    [[nodiscard]] auto untilReadable() { return watch_.untilReadable(); }

    [[nodiscard]] ByteQueue& pending() { return pending_; }
    [[nodiscard]] const ByteQueue& pending() const { return pending_; }

private:
    Watch& watch_;
    char* buffer_;
    std::size_t bufferBytes_;
    ByteQueue pending_;
};

}  // namespace frontserver::server::detail
