#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace frontserver::server::detail {

// Follows a chunked request body (RFC 7230 section 4.1) to its end without keeping its data:
// the server only ever drops bodies that no handler read. Input may arrive split anywhere.
class ChunkedDecoder {
public:
    enum class Status { NeedMore, Done, Failed };
    struct Progress {
        Status status;
        std::size_t consumed;   // bytes of input that belong to the body
        std::uint64_t payload;  // of those, chunk data bytes
    };

    [[nodiscard]] Progress feed(std::string_view data);
    [[nodiscard]] Status status() const { return status_; }

private:
    enum class State { SizeLine, Data, DataEnd, TrailerStart, Trailer };

    // Consumes one byte of a line; true when the line (without its line end) is complete.
    bool takeLineByte(char c);
    void endSizeLine();
    void endTrailerLine();

    State state_ = State::SizeLine;
    Status status_ = Status::NeedMore;
    std::uint64_t size_ = 0;  // of the size line so far, then the data left in the chunk
    int digits_ = 0;
    bool inExtension_ = false;
    bool invalid_ = false;
    bool trailingBlank_ = false;
    std::size_t lineBytes_ = 0;
    std::size_t trailerBytes_ = 0;
    bool lineHasColon_ = false;
    bool lastWasCr_ = false;
    std::uint8_t dataEndBytes_ = 0;
};

}  // namespace frontserver::server::detail
