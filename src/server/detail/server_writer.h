#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/file_descriptor.h"
#include "http/header_map.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace frontserver::server::detail {

// The response body is held in a buffer of this size until the chain returns; a body that
// outgrows it (or a flush) sends the header early, and then there is no length to declare.
constexpr std::size_t kResponseBufferBytes = 2048;

// What became of a request body that no handler read, once the server tried to drop it.
enum class BodyDiscard {
    NotNeeded,  // nothing was left to read
    Drained,    // read to its end and dropped
    TooLarge,   // too much of it to read: the connection closes after a pause
    Failed,     // unreadable (a broken chunked coding, the client gone)
};

// The server's writer for one request. While the handler runs it only records: the status and
// the headers when handed over, and the body as segments (bytes copied here, or regions of open
// files). It also follows, byte count by byte count, the 2048-byte response buffer in front of
// the chunked coder, so that the framing the connection sends later is exactly what sending as
// the handler wrote would have produced. Once the handler has returned, finish() computes the
// head and the output, which the connection then sends with vectored writes and sendfile.
//
// Reused from request to request (its buffers keep their capacity); one thread at a time.
class ServerWriter final : public http::ResponseWriter {
public:
    // One piece of output: bytes in memory, or a region of a file.
    struct Piece {
        const char* data = nullptr;  // null for a file region
        std::size_t size = 0;
        const http::FileDescriptor* file = nullptr;
        std::uint64_t offset = 0;
    };

    void reset(const http::Request& request);

    http::HeaderMap& headers() override;
    void writeHeader(int status) override;
    http::WriteResult write(std::string_view bytes) override;
    http::WriteResult writeFile(std::shared_ptr<const http::FileDescriptor> file,
                                std::uint64_t offset, std::uint64_t length) override;
    void flush() override;

    // The request body was read past its limit by the server's own answer: the connection
    // closes after a pause, and a header not yet fixed says so.
    void requestBodyTooLarge();
    // The request body could not be read to its end.
    void requestBodyFailed() { state_.closeAfterReply = true; }

    // After the handler: fixes whatever is still open and decides everything up to dropping
    // the request body. True when the caller must try to drop the unread body now.
    [[nodiscard]] bool beginFinish(bool expectContinueUnread, bool bodyUnread);
    // Completes the head (Date, lengths, content type, Connection, framing) and the output.
    void completeFinish(BodyDiscard discard);

    // The output, head first; valid until the next reset.
    [[nodiscard]] const std::vector<Piece>& output() const { return output_; }
    // Whether the connection may serve another request once the output is sent.
    [[nodiscard]] bool keepsConnection() const;
    // Whether the close must leave the client time to read the answer (a body left unread).
    [[nodiscard]] bool closesAfterPause() const { return state_.bodyLimitHit; }
    [[nodiscard]] int status() const { return state_.status; }

    // Drops the body's file references and trims buffers that one unusual response made
    // large; called when the response has been sent.
    void release();

private:
    struct Segment {
        std::uint64_t size = 0;
        std::size_t memoryOffset = 0;                      // into memory_, for bytes
        std::shared_ptr<const http::FileDescriptor> file;  // for a file region
        std::uint64_t fileOffset = 0;
    };

    [[nodiscard]] std::error_code admit(std::uint64_t size);
    void followBuffer(std::uint64_t size);
    void leaveBuffer(std::uint64_t size);
    std::size_t firstPartPrefix(char* out, std::size_t want) const;
    void decideContentType();
    void decideFraming();
    void writeHead();
    void appendBody(std::uint64_t size);
    void buildOutput();

    // Everything one response decides, reset as a whole for the next one. The buffers below
    // are kept apart: they are emptied, not freed, so that their capacity serves again.
    struct State {
        // writeHeader moved the handler's fields into sent_ instead of copying them; headers_
        // gets a copy back only if someone asks for it again.
        bool headersLent = false;
        int status = 0;
        bool statusGiven = false;
        std::uint64_t written = 0;
        std::int64_t contentLength = -1;  // declared by the handler, or added by the server

        // The 2048-byte buffer as it would stand: bytes in it, and how the body left it (to
        // the chunk coder) before the chain returned.
        std::uint64_t buffered = 0;
        bool headerLeftEarly = false;
        std::uint64_t firstPart = 0;

        // The decisions of finishing.
        bool closeAfterReply = false;
        bool bodyLimitHit = false;
        bool chunking = false;
        bool hasTransferEncoding = false;
        bool transferEncodingIdentity = false;
        bool transferEncodingChunked = false;
        std::string_view addContentType;
        std::string_view addConnection;
        bool addContentLength = false;
        bool addDate = false;

        // Where building the output stands in the body's segments.
        std::size_t cursorSegment = 0;
        std::uint64_t cursorOffset = 0;
    };

    const http::Request* request_ = nullptr;
    State state_;
    http::HeaderMap headers_;
    // The headers as they stood when the status was handed over; what is sent.
    http::HeaderMap sent_;
    // The body: segments in order, their bytes in memory_.
    std::string memory_;
    std::vector<Segment> segments_;
    // The sizes of the pieces that left the 2048-byte buffer before the chain returned.
    std::vector<std::uint64_t> pieces_;
    std::string head_;
    std::string framing_;
    std::vector<Piece> output_;
    std::vector<const http::HeaderMap::Field*> sortedFields_;
};

}  // namespace frontserver::server::detail
