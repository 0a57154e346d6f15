#include "server/detail/connection_reader.h"

#include <cerrno>

#include "http/system_calls.h"

namespace frontserver::server::detail {

void ByteQueue::consume(std::size_t n) {
    start_ += n;
    if (start_ == bytes_.size()) clear();
}

void ByteQueue::append(std::string_view data) {
    if (data.empty()) return;
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    bytes_.append(data);
}

void ByteQueue::clear() {
    bytes_.clear();
    start_ = 0;
}

void ByteQueue::releaseMemory() {
    if (empty()) std::string().swap(bytes_);
}

ConnectionReader::Received ConnectionReader::receiveNow() {
    if (!watch_.readable()) return {Received::WouldBlock, {}};
    for (;;) {
        const ssize_t n = http::sys::receive(watch_.fd(), buffer_, bufferBytes_);
        if (n > 0) {
            // A receive that did not fill the buffer took all there was. More data, or the
            // peer's close, comes with an edge of its own; a close that came before this
            // receive is known already and is read next.
            if (static_cast<std::size_t>(n) < bufferBytes_ && !watch_.peerClosed())
                watch_.clearReadable();
            return {Received::Data, {buffer_, static_cast<std::size_t>(n)}};
        }
        if (n == 0) return {Received::End, {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            watch_.clearReadable();
            return {Received::WouldBlock, {}};
        }
        return {Received::Failed, {}};
    }
}

// GCC 12 can destroy an awaited coroutine's frame while it still runs when the co_await stands
// in a condition, so in the server every co_await is a statement or an initialisation.
Task<ConnectionReader::Received> ConnectionReader::receive() {
    for (;;) {
        const Received r = receiveNow();
        if (r.kind != Received::WouldBlock) co_return r;
        co_await watch_.untilReadable();
    }
}

}  // namespace frontserver::server::detail
