#pragma once

#include <cstdint>
#include <string_view>

#include "http/request.h"
#include "server/detail/chunked_decoder.h"
#include "server/detail/connection_reader.h"
#include "server/detail/server_writer.h"
#include "server/detail/task.h"

namespace frontserver::server::detail {

// A body left unread by the handler is dropped before the answer so the connection can go on,
// but only up to this much: a larger one costs less to refuse than to read.
constexpr std::uint64_t kMaxDropBytes = 256 * 1024;

// Where a request body stands while the server reads it to drop it.
struct RequestBody {
    explicit RequestBody(const http::Request& r)
        : chunked(r.chunked),
          remaining(r.contentLength > 0 ? static_cast<std::uint64_t>(r.contentLength) : 0),
          unread(r.contentLength != 0) {}

    bool chunked;
    std::uint64_t remaining;  // by Content-Length
    bool unread;
    ChunkedDecoder decoder;
    std::uint64_t dropped = 0;
};

// Drops what of data belongs to the body, and says in consumed how much that was. NotNeeded
// while more of the body is to come; TooLarge once more than limit bytes were dropped.
[[nodiscard]] BodyDiscard dropFrom(RequestBody& body, std::string_view data, std::uint64_t limit,
                                   std::size_t& consumed);

// Reads and drops the body, from the reader's pending bytes on, up to limit bytes. Bytes behind
// its end stay pending for the next request.
[[nodiscard]] Task<BodyDiscard> dropBody(ConnectionReader& reader, RequestBody& body,
                                         std::uint64_t limit);

// Drops an unread body after the handler's answer: TooLarge at once, without reading, when its
// declared length is past kMaxDropBytes.
[[nodiscard]] Task<BodyDiscard> discardBody(ConnectionReader& reader, RequestBody& body);

}  // namespace frontserver::server::detail
