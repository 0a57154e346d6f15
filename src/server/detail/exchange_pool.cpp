#include "server/detail/exchange_pool.h"

namespace frontserver::server::detail {

std::size_t requestFootprint(const http::Request& r) {
    std::size_t bytes = r.method.capacity() + r.target.capacity() + r.path.capacity() +
                        r.rawQuery.capacity() + r.scheme.capacity() + r.authority.capacity() +
                        r.host.capacity() + r.peerIp.capacity();
    // The field list's own storage is at least its size; its spare room is not visible here.
    for (const auto& field : r.headers.fields())
        bytes += sizeof field + field.name.capacity() + field.value.capacity();
    return bytes;
}

void ExchangePool::release(std::unique_ptr<Exchange> exchange) {
    // Freed rather than emptied: an emptied string keeps its capacity.
    if (free_.size() >= kMaxFree || requestFootprint(exchange->request) > kMaxKeptRequestBytes)
        return;
    exchange->writer.release();
    exchange->request.headers.clear();
    free_.push_back(std::move(exchange));
}

}  // namespace frontserver::server::detail
