#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "http/file_descriptor.h"
#include "http/header_map.h"

namespace frontserver::http {

struct WriteResult {
    std::size_t count = 0;
    std::error_code error;
};

// What a handler writes a response through: the server's writer for one request.
//
// The status and the header map are fixed when the status is handed over (writeHeader, or the
// first body write, which hands over 200 when no status was given). A body is described rather
// than pushed: bytes are kept, file regions are kept by reference to the open file, and the
// connection sends them once the handler has returned, so nothing here blocks on the network.
// One writer serves one request on one thread.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;

    [[nodiscard]] virtual HeaderMap& headers() = 0;
    // The first call fixes the status and the headers; later calls are ignored.
    virtual void writeHeader(int status) = 0;
    // Appends body bytes. Refused with an error for a status that allows no body.
    virtual WriteResult write(std::string_view bytes) = 0;
    // Appends length bytes of file, from offset, as body. The file stays open until the
    // response has been written; its bytes are sent from the file (sendfile), never copied.
    virtual WriteResult writeFile(std::shared_ptr<const FileDescriptor> file, std::uint64_t offset,
                                  std::uint64_t length) = 0;
    // Sends what the writer holds: the body so far counts as having left the response buffer.
    virtual void flush() = 0;
};

}  // namespace frontserver::http
