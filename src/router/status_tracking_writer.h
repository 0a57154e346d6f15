#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "http/header_map.h"
#include "http/response_writer.h"

namespace frontserver::router {

// The writer every handler writes through: it wraps the server's writer for one request and
// remembers the pending status until the header goes out (with the first body write, a flush,
// sendHeaderNow, or the end of the chain). Owned by its RequestContext; one thread at a time.
class StatusTrackingWriter {
public:
    void reset(http::ResponseWriter& server) {
        server_ = &server;
        size_ = -1;
        status_ = 200;
    }

    [[nodiscard]] http::HeaderMap& headerMap() { return server_->headers(); }
    // No effect for code <= 0 or the recorded status. After the header went out it changes
    // only what currentStatus reports.
    void setStatus(int code);
    // Hands the recorded status to the server writer, once.
    void sendHeaderNow();
    http::WriteResult emitBytes(std::string_view bytes);
    http::WriteResult emitText(std::string_view text) { return emitBytes(text); }
    // Appends a region of an open file as body; it is sent from the file, never copied.
    http::WriteResult emitFileRegion(std::shared_ptr<const http::FileDescriptor> file,
                                     std::uint64_t offset, std::uint64_t length);
    void flushNow();

    [[nodiscard]] int currentStatus() const { return status_; }
    // -1 while nothing has been sent, afterwards the body bytes the server writer accepted.
    [[nodiscard]] std::int64_t bodySize() const { return size_; }
    [[nodiscard]] bool headerSent() const { return size_ != -1; }

    // Used by the router alone: sets the pending status without the rules of setStatus.
    void presetStatus(int code) { status_ = code; }

private:
    http::ResponseWriter* server_ = nullptr;
    std::int64_t size_ = -1;
    int status_ = 200;
};

}  // namespace frontserver::router
