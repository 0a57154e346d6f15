#include "server/detail/body_drain.h"

#include <algorithm>

namespace frontserver::server::detail {

BodyDiscard dropFrom(RequestBody& body, std::string_view data, std::uint64_t limit,
                     std::size_t& consumed) {
    if (!body.chunked) {
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>({body.remaining, data.size(), limit + 1 - body.dropped}));
        body.remaining -= take;
        body.dropped += take;
        consumed = take;
        if (body.dropped > limit) return BodyDiscard::TooLarge;
        if (body.remaining > 0) return BodyDiscard::NotNeeded;
        body.unread = false;
        return BodyDiscard::Drained;
    }
    const auto progress = body.decoder.feed(data);
    consumed = progress.consumed;
    body.dropped += progress.payload;
    if (body.dropped > limit) return BodyDiscard::TooLarge;
    switch (progress.status) {
        case ChunkedDecoder::Status::NeedMore:
            return BodyDiscard::NotNeeded;
        case ChunkedDecoder::Status::Failed:
            return BodyDiscard::Failed;
        case ChunkedDecoder::Status::Done:
            break;
    }
    body.unread = false;
    return BodyDiscard::Drained;
}

Task<BodyDiscard> dropBody(ConnectionReader& reader, RequestBody& body, std::uint64_t limit) {
    ByteQueue& pending = reader.pending();
    std::size_t consumed = 0;
    if (!pending.empty()) {
        const BodyDiscard result = dropFrom(body, pending.view(), limit, consumed);
        pending.consume(consumed);
        if (result != BodyDiscard::NotNeeded) co_return result;
    }
    for (;;) {
        const auto r = co_await reader.receive();
        if (r.kind != ConnectionReader::Received::Data) co_return BodyDiscard::Failed;
        const BodyDiscard result = dropFrom(body, r.data, limit, consumed);
        if (result == BodyDiscard::Drained) pending.append(r.data.substr(consumed));
        if (result != BodyDiscard::NotNeeded) co_return result;
    }
}

Task<BodyDiscard> discardBody(ConnectionReader& reader, RequestBody& body) {
    if (!body.chunked && body.remaining >= kMaxDropBytes) {
        reader.pending().clear();
        co_return BodyDiscard::TooLarge;
    }
    const BodyDiscard result = co_await dropBody(reader, body, kMaxDropBytes);
    co_return result;
}

}  // namespace frontserver::server::detail
