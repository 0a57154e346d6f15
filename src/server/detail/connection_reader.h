#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/detail/event_loop.h"
#include "server/detail/task.h"

namespace frontserver::server::detail {

// Bytes received but not yet used: the rest of a packet after a request head, possibly the next
// request. Consuming from the front is cheap; the storage is dropped when it runs empty so that
// an idle connection keeps nothing.
class ByteQueue {
public:
    [[nodiscard]] bool empty() const { return start_ == bytes_.size(); }
    [[nodiscard]] std::string_view view() const { return std::string_view(bytes_).substr(start_); }
    void consume(std::size_t n);
    void append(std::string_view data);
    void clear();
    void releaseMemory();

private:
    std::string bytes_;
    std::size_t start_ = 0;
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

private:
    Watch& watch_;
    char* buffer_;
    std::size_t bufferBytes_;
    ByteQueue pending_;
};

}  // namespace frontserver::server::detail
