/*
 * Forwards one request's writes to the server writer, sending the header lazily before the first
 * body byte or flush and counting the bytes the server accepted.
 */
#include "router/status_tracking_writer.h"

#include <utility>

namespace frontserver::router {

void StatusTrackingWriter::setStatus(int code) {
    if (code <= 0 || code == status_) return;
    status_ = code;
}

void StatusTrackingWriter::sendHeaderNow() {
    // Setting size_ to 0 before writing the header makes every later call a no-op.
    if (size_ != -1) return;
    size_ = 0;
    server_->writeHeader(status_);
}

http::WriteResult StatusTrackingWriter::emitBytes(std::string_view bytes) {
    sendHeaderNow();
    auto result = server_->write(bytes);
    // Counts what the server accepted, which may fall short of the bytes passed in.
    size_ += static_cast<std::int64_t>(result.count);
    return result;
}

http::WriteResult StatusTrackingWriter::emitFileRegion(
    std::shared_ptr<const http::FileDescriptor> file, std::uint64_t offset, std::uint64_t length) {
    sendHeaderNow();
    auto result = server_->writeFile(std::move(file), offset, length);
    size_ += static_cast<std::int64_t>(result.count);
    return result;
}

void StatusTrackingWriter::flushNow() {
    sendHeaderNow();
    server_->flush();
}

}  // namespace frontserver::router
