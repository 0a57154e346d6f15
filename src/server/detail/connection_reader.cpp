#include "server/detail/connection_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "http/system_calls.h"

namespace frontserver::server::detail {

void ByteQueue::consume(std::size_t n) {
    start_ += static_cast<std::uint32_t>(n);
    if (start_ == size_) clear();
}

void ByteQueue::append(std::string_view data) {
    if (data.empty()) return;
    const std::size_t kept = size_ - start_;
    const std::size_t needed = kept + data.size();
    if (needed > capacity_) {
        const std::size_t capacity = std::max<std::size_t>(needed, 2 * std::size_t{capacity_});
        auto bytes = std::make_unique<char[]>(capacity);
        if (kept > 0) std::memcpy(bytes.get(), bytes_.get() + start_, kept);
        bytes_ = std::move(bytes);
        capacity_ = static_cast<std::uint32_t>(capacity);
    } else if (start_ > 0) {
        std::memmove(bytes_.get(), bytes_.get() + start_, kept);
    }
    start_ = 0;
    std::memcpy(bytes_.get() + kept, data.data(), data.size());
    size_ = static_cast<std::uint32_t>(needed);
}

void ByteQueue::releaseMemory() {
    if (!empty()) return;
    bytes_.reset();
    capacity_ = 0;
    clear();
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

Task<ConnectionReader::Received> ConnectionReader::receive() {
    for (;;) {
        const Received r = receiveNow();
        if (r.kind != Received::WouldBlock) co_return r;
        co_await watch_.untilReadable();
    }
}

}  // namespace frontserver::server::detail
