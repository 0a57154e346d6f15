#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"

namespace frontserver::server::detail {

// A request head (request line and header lines) may take at most 1 MiB and 4 KiB more: the
// limit clients have long met, whatever size the server receives in.
constexpr std::size_t kHeadLimitBytes = (std::size_t{1} << 20) + 4096;
// A head may hold at most this many header fields. Each field costs the request far more memory
// than the few bytes of its line, so a head filled with tiny fields would make the server hold
// many times what the client sent for as long as the request lasts; with this many the fields
// cost at most about what the head limit allows. More are refused like a head that is too large
// (RFC 6585 section 5).
constexpr std::size_t kMaxHeaderFields = 10000;

// Why a request head was not accepted. Every kind but NoRequest has a fixed answer.
enum class HeadError {
    None,
    // The client closed (or reset) the connection before a request began: nothing to answer.
    NoRequest,
    TooLarge,                     // 431: too many bytes, or too many fields
    UnsupportedTransferEncoding,  // 501
    VersionNotSupported,          // 505
    MissingHost,                  // 400 with a reason
    MalformedHost,
    InvalidHeaderName,
    InvalidHeaderValue,
    BadRequest,  // the plain 400
};

// The whole answer sent for a rejected head, status line to body; empty for NoRequest.
[[nodiscard]] std::string_view errorAnswer(HeadError error);

// Reads one request head incrementally into a Request. Input may arrive split anywhere; lines
// that arrive whole are parsed where they lie, only a line cut by the end of the input is
// copied. Line ends are CR LF or a bare LF (RFC 7230 section 3.5).
//
// Owned by one connection; the Request belongs to the caller and must outlive the head.
class RequestParser {
public:
    enum class Status { NeedMore, Done, Failed };
    struct Progress {
        Status status;
        // Bytes of the input that belong to the head; on Done the head ends right before
        // data[consumed].
        std::size_t consumed;
    };

    // Begins a new head. afterPost allows up to four CR or LF bytes in front of the request
    // line, which old clients send after a POST body (RFC 7230 section 3.5).
    void start(http::Request& request, bool afterPost);
    [[nodiscard]] Progress feed(std::string_view data);
    // The client closed its sending side before the head ended.
    void endOfInput();

    [[nodiscard]] Status status() const { return status_; }
    [[nodiscard]] HeadError error() const { return error_; }
    // Frees the line buffer after an unusually long line, so an idle connection stays small.
    void releaseMemory();

private:
    void processLine(std::string_view line);
    bool parseRequestLine(std::string_view line);
    bool parseHeaderLine(std::string_view line);
    void finishHead();
    [[nodiscard]] HeadError checkHead();
    void fail(HeadError error);

    http::Request* request_ = nullptr;
    std::string partialLine_;
    std::size_t headBytes_ = 0;
    std::uint8_t skippableBytes_ = 0;
    bool inRequestLine_ = true;
    bool sawRequestByte_ = false;
    Status status_ = Status::NeedMore;
    HeadError error_ = HeadError::None;
};

}  // namespace frontserver::server::detail
