/*
 * Drives ChunkedDecoder over chunked bodies fed in two pieces split at every possible point. Each
 * feed reports a status, bytes consumed and payload bytes. The decoder must carry its state across
 * calls, so that every split ends the same way as the whole body.
 */
#include "server/detail/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace frontserver::server::detail {
namespace {

using Status = ChunkedDecoder::Status;

struct Outcome {
    Status status = Status::NeedMore;
    std::size_t consumed = 0;
    std::uint64_t payload = 0;
};

// Feeds first, then second, to one decoder, summing consumed and payload and keeping the last
// status. It stops after the first status other than NeedMore, so bytes after the end or after a
// failure are never fed.
Outcome decode(std::string_view first, std::string_view second) {
    ChunkedDecoder decoder;
    Outcome out;
    for (auto piece : {first, second}) {
        const auto progress = decoder.feed(piece);
        out.consumed += progress.consumed;
        out.payload += progress.payload;
        out.status = progress.status;
        if (progress.status != Status::NeedMore) break;
    }
    return out;
}

TEST(ChunkedDecoder, FollowsABodyToItsEndAtEverySplit) {
    struct Case {
        std::string_view body;
        Status status;
        std::uint64_t payload;
    };
    // Sizes are hex, so "A" adds 10 to the 5 for a payload of 15. Spaces or tabs may follow a
    // size, but may not sit inside it or before a ';'. Trailer lines need a colon. Payload counts
    // data bytes as they arrive, even if the body fails or is cut short later. 17 hex digits are
    // too many for a size.
    const Case cases[] = {
        {"0\r\n\r\n", Status::Done, 0},
        {"5\r\nhello\r\n0\r\n\r\n", Status::Done, 5},
        {"5;name=value\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", Status::Done, 15},
        {"5 \t\r\nhello\r\n0\r\n\r\n", Status::Done, 5},
        {"0\r\nA: 1\r\nB: 2\r\n\r\n", Status::Done, 0},
        {"5\r\nhel", Status::NeedMore, 3},
        {"\r\n", Status::Failed, 0},
        {"x\r\n", Status::Failed, 0},
        {"5 5\r\nhello\r\n", Status::Failed, 0},
        {"5 ;x\r\nhello\r\n", Status::Failed, 0},
        {"-5\r\n", Status::Failed, 0},
        {"11111111111111111\r\n", Status::Failed, 0},
        {"5\r\nhelloXY0\r\n\r\n", Status::Failed, 5},
        {"0\r\nno colon\r\n\r\n", Status::Failed, 0},
        {"0\r\n\n", Status::Failed, 0},
        // Lines end in CR LF only: any other CR or LF in a size or trailer line breaks the body.
        {"5\nhello\r\n0\r\n\r\n", Status::Failed, 0},
        {"5\r\nhello\r\n0\n\r\n", Status::Failed, 5},
        {"5\rhello\r\n0\r\n\r\n", Status::Failed, 0},
        {"5\r\r\nhello\r\n0\r\n\r\n", Status::Failed, 0},
        {"5;a=b\rc\r\nhello\r\n0\r\n\r\n", Status::Failed, 0},
        {"5;a=b\nhello\r\n0\r\n\r\n", Status::Failed, 0},
        {"0\r\nTrailer: x\n\r\n", Status::Failed, 0},
        {"0\r\nTrailer: a\rb\r\n\r\n", Status::Failed, 0},
        {"0\r\n\r\r\n", Status::Failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // What follows a complete body is the next request's, and is not consumed.
        const std::string body = std::string(c.body) + (c.status == Status::NeedMore ? "" : "NEXT");
        const Outcome whole = decode(body, {});
        EXPECT_EQ(whole.status, c.status);
        EXPECT_EQ(whole.payload, c.payload);
        if (c.status == Status::Done) {
            // A finished body consumes exactly its own bytes.
            EXPECT_EQ(whole.consumed, c.body.size());
        }
        // Every cut from 0 to the full length, so each piece can be empty, and every boundary
        // falls inside a size line, data or trailer.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Outcome split =
                decode(std::string_view(body).substr(0, cut), std::string_view(body).substr(cut));
            EXPECT_EQ(split.status, whole.status);
            EXPECT_EQ(split.payload, whole.payload);
            if (c.status == Status::Done) {
                EXPECT_EQ(split.consumed, whole.consumed);
            }
        }
    }
}

TEST(ChunkedDecoder, RefusesEndlessSizeLines) {
    // A size line with a 5000-character extension and no line end must fail rather than wait for
    // more.
    const std::string line = "5;" + std::string(5000, 'x');
    EXPECT_EQ(decode(line, {}).status, Status::Failed);
}

}  // namespace
}  // namespace frontserver::server::detail
