#include "server/detail/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "http/header_map.h"
#include "http/standard_log.h"
#include "http/system_calls.h"
#include "server/detail/chunked_decoder.h"
#include "server/detail/request_parser.h"

namespace frontserver::server::detail {
namespace {

using namespace std::chrono_literals;

// A body left unread by the handler is dropped before the answer so the connection can go on,
// but only up to this much: a larger one costs less to refuse than to read.
constexpr std::uint64_t kMaxDropBytes = 256 * 1024;
// The server's own answer to OPTIONS * reads at most this much of a body.
constexpr std::uint64_t kMaxOptionsBodyBytes = 4096;
// Closing with unread input makes the kernel reset the connection, and a reset can destroy the
// answer before the client has read it; the pause lets the answer arrive first.
constexpr auto kCloseLinger = 500ms;
constexpr std::size_t kMaxStackTraceBytes = 64 * 1024;
constexpr std::size_t kMaxIovecs = 64;
// File data beyond one full loopback segment: such an answer is sent corked (see sendNow).
constexpr std::uint64_t kCorkedFileBytes = 64 * 1024;
// How much of one answer goes out before the worker's other connections have their turn.
constexpr std::uint64_t kTurnBytes = std::uint64_t{2} << 20;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; parts of the "
    "query may be stripped when parsed; see https://url.spec.whatwg.org/#urlencoded-parsing";

// Bytes received but not yet used: the rest of a packet after a request head, possibly the next
// request. Consuming from the front is cheap; the storage is dropped when it runs empty so that
// an idle connection keeps nothing.
class ByteQueue {
public:
    [[nodiscard]] bool empty() const { return start_ == bytes_.size(); }
    [[nodiscard]] std::string_view view() const {
        return std::string_view(bytes_).substr(start_);
    }
    void consume(std::size_t n) {
        start_ += n;
        if (start_ == bytes_.size()) clear();
    }
    void append(std::string_view data) {
        if (data.empty()) return;
        if (start_ > 0 && start_ >= bytes_.size() / 2) {
            bytes_.erase(0, start_);
            start_ = 0;
        }
        bytes_.append(data);
    }
    void clear() {
        bytes_.clear();
        start_ = 0;
    }
    void releaseMemory() {
        if (empty()) std::string().swap(bytes_);
    }

private:
    std::string bytes_;
    std::size_t start_ = 0;
};

// Where the request body stands while the server reads it to drop it.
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

std::string formatPeer(const std::string& ip, std::uint16_t port) {
    std::string text;
    if (ip.find(':') != std::string::npos) {
        text.append("[").append(ip).append("]");
    } else {
        text.append(ip);
    }
    return text.append(":").append(std::to_string(port));
}

std::string currentStackTrace() {
    std::ostringstream out;
    out << boost::stacktrace::stacktrace();
    std::string trace = out.str();
    if (trace.size() > kMaxStackTraceBytes) trace.resize(kMaxStackTraceBytes);
    return trace;
}

class Connection {
public:
    Connection(Worker& worker, Socket& socket) : worker_(worker), socket_(socket) {}
    asio::awaitable<void> serve(const asio::ip::tcp::endpoint& peer);

private:
    struct Received {
        enum Kind { Data, End, Failed, WouldBlock } kind;
        std::string_view data;
    };
    // Yielded: the answer has had its turn (kTurnBytes) and the worker's other connections go
    // next; the socket may still take more.
    enum class SendStatus { Done, Blocked, Yielded, Failed };
    // How far the output has been sent: the piece, and the offset into it.
    struct SendProgress {
        std::size_t index = 0;
        std::uint64_t offset = 0;
    };

    // The common path of a request (input at hand, an answer the socket takes at once) runs
    // in serve() itself and in plain functions: it makes no coroutine of its own, whose frame
    // would cost an allocation and a resumption per request. The coroutines below are for
    // what has to wait.
    void configureSocket(const asio::ip::tcp::endpoint& peer);
    Received receiveNow();
    bool readyToWaitForInput();
    // The wait for input itself, an Asio operation rather than a coroutine; ec is set when the
    // connection failed.
    auto waitForInput(std::error_code& ec) {
        return asyncWaitReady(socket_, worker_.reactor, Readiness::Readable, &peerClosed_,
                              asio::redirect_error(asio::use_awaitable, ec));
    }
    asio::awaitable<Received> receive();
    void startHead(Exchange& exchange, std::string_view first);
    void feedHead(std::string_view data);
    asio::awaitable<bool> readRestOfHead();
    asio::awaitable<void> answerRejectedHead(HeadError error);
    [[nodiscard]] static bool isPlain(const http::Request& request);
    void beginRequest(Exchange& exchange);
    asio::awaitable<bool> serveRequest(Exchange& exchange);
    asio::awaitable<bool> finishRequest(ServerWriter& writer, SendStatus status,
                                        SendProgress progress);
    bool runHandler(Exchange& exchange);
    asio::awaitable<void> answerOptions(Exchange& exchange, RequestBody& body,
                                        bool& expectContinue);
    asio::awaitable<BodyDiscard> discardBody(RequestBody& body);
    asio::awaitable<BodyDiscard> dropBody(RequestBody& body, std::uint64_t limit);
    BodyDiscard dropFrom(RequestBody& body, std::string_view data, std::uint64_t limit,
                         std::size_t& consumed);
    asio::awaitable<bool> send(std::string_view bytes);
    SendStatus sendNow(const std::vector<ServerWriter::Piece>& pieces, SendProgress& progress);
    SendStatus sendPieces(const std::vector<ServerWriter::Piece>& pieces, SendProgress& progress);
    void setCork(bool on);
    asio::awaitable<bool> sendRest(const std::vector<ServerWriter::Piece>& pieces,
                                   SendProgress progress, SendStatus status);
    asio::awaitable<bool> waitWritable();
    asio::awaitable<void> closeAfterPause();

    Worker& worker_;
    Socket& socket_;
    int fd_ = -1;
    std::string peerIp_;
    std::uint16_t peerPort_ = 0;
    ByteQueue pending_;
    RequestParser parser_;
    bool afterPost_ = false;
    // Whether the socket may hold input that no readiness event will announce: at the start,
    // after a receive that filled the buffer, and after any wait that let the event loop run
    // (the edge-triggered poller may have reported readiness while no one was waiting).
    bool mayHaveInput_ = true;
    // Whether the last receive took data without filling the buffer (rather than EAGAIN): all
    // there was, except possibly the peer's close, which only epoll can still tell.
    bool lastReadShort_ = false;
    bool watchingPeerClose_ = false;
    // The peer has finished sending, or the connection failed: receive until recv says so.
    bool peerClosed_ = false;
};

// The socket options (no delay, keep-alive probes) come from the listening socket, which every
// accepted connection inherits them from; the descriptor is non-blocking from accept4.
void Connection::configureSocket(const asio::ip::tcp::endpoint& peer) {
    fd_ = socket_.native_handle();
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    peerIp_ = address.to_string();
    peerPort_ = peer.port();
}

asio::awaitable<void> Connection::serve(const asio::ip::tcp::endpoint& peer) {
    configureSocket(peer);
    for (;;) {
        std::string_view first;
        if (pending_.empty()) {
            pending_.releaseMemory();
            parser_.releaseMemory();
            Received r = receiveNow();
            while (r.kind == Received::WouldBlock) {
                if (readyToWaitForInput()) {
                    std::error_code ec;
                    co_await waitForInput(ec);
                    if (ec) co_return;
                    mayHaveInput_ = true;
                }
                r = receiveNow();
            }
            // Closed or reset before a request began: nothing to answer.
            if (r.kind != Received::Data) co_return;
            first = r.data;
        }
        auto exchange = worker_.exchanges.acquire();
        startHead(*exchange, first);
        if (parser_.status() == RequestParser::Status::NeedMore) {
            const bool headRead = co_await readRestOfHead();
            if (!headRead) co_return;
        }
        if (parser_.status() == RequestParser::Status::Failed) {
            co_await answerRejectedHead(parser_.error());
            co_return;
        }
        if (!isPlain(exchange->request)) {
            const bool keep = co_await serveRequest(*exchange);
            if (!keep) co_return;
            continue;
        }
        beginRequest(*exchange);
        if (!runHandler(*exchange)) co_return;
        ServerWriter& writer = exchange->writer;
        (void)writer.beginFinish(false, false);  // there is no body to drop
        writer.completeFinish(BodyDiscard::NotNeeded);
        SendProgress progress;
        const SendStatus status = sendNow(writer.output(), progress);
        if (status == SendStatus::Done && writer.keepsConnection()) continue;
        const bool keep = co_await finishRequest(writer, status, progress);
        if (!keep) co_return;
    }
}

// GCC 12 can destroy an awaited coroutine's frame while it still runs when the co_await stands
// in a condition, so in this file every co_await is a statement or an initialisation of its own.

// One receive into the worker's buffer, if the socket may have input. The data stays valid
// until the coroutine next waits.
Connection::Received Connection::receiveNow() {
    if (!mayHaveInput_) return {Received::WouldBlock, {}};
    char* buffer = worker_.receiveBuffer.get();
    for (;;) {
        const ssize_t n = http::sys::receive(fd_, buffer, kReceiveBufferBytes);
        if (n > 0) {
            lastReadShort_ = static_cast<std::size_t>(n) < kReceiveBufferBytes;
            mayHaveInput_ = !lastReadShort_ || peerClosed_;
            return {Received::Data, {buffer, static_cast<std::size_t>(n)}};
        }
        if (n == 0) return {Received::End, {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            mayHaveInput_ = false;
            lastReadShort_ = false;
            return {Received::WouldBlock, {}};
        }
        return {Received::Failed, {}};
    }
}

// Whether waitForInput may wait now. After a short read the peer's close may be pending with
// no edge left to announce it, so epoll is first asked to report it; where it cannot, the
// caller must read until EAGAIN instead, and false says so.
bool Connection::readyToWaitForInput() {
    if (!lastReadShort_ || watchingPeerClose_) return true;
    watchingPeerClose_ = watchPeerClose(socket_, worker_.reactor);
    if (!watchingPeerClose_) mayHaveInput_ = true;
    return watchingPeerClose_;
}

// One receive, waiting for input as long as it takes.
asio::awaitable<Connection::Received> Connection::receive() {
    for (;;) {
        const Received r = receiveNow();
        if (r.kind != Received::WouldBlock) co_return r;
        if (readyToWaitForInput()) {
            std::error_code ec;
            co_await waitForInput(ec);
            if (ec) co_return Received{Received::Failed, {}};
            mayHaveInput_ = true;
        }
    }
}

void Connection::startHead(Exchange& exchange, std::string_view first) {
    parser_.start(exchange.request, afterPost_);
    if (!pending_.empty()) {
        pending_.consume(parser_.feed(pending_.view()).consumed);
    } else {
        feedHead(first);
    }
}

void Connection::feedHead(std::string_view data) {
    const auto progress = parser_.feed(data);
    if (progress.status == RequestParser::Status::Done)
        pending_.append(data.substr(progress.consumed));
}

// Reads until the head is complete or rejected. False when the connection failed (a reset)
// before that.
asio::awaitable<bool> Connection::readRestOfHead() {
    while (parser_.status() == RequestParser::Status::NeedMore) {
        const Received r = co_await receive();
        if (r.kind == Received::Failed) co_return false;
        if (r.kind == Received::End) {
            parser_.endOfInput();
            break;
        }
        feedHead(r.data);
    }
    co_return true;
}

asio::awaitable<void> Connection::answerRejectedHead(HeadError error) {
    if (error == HeadError::NoRequest) co_return;
    const bool sent = co_await send(errorAnswer(error));
    if (sent && error == HeadError::TooLarge) {
        co_await closeAfterPause();
    }
}

// A request with no body, no expectation and not OPTIONS *: served on serve()'s fast path.
bool Connection::isPlain(const http::Request& request) {
    return request.contentLength == 0 && !request.chunked && !request.headers.has("Expect") &&
           !(request.method == "OPTIONS" && request.target == "*");
}

void Connection::beginRequest(Exchange& exchange) {
    http::Request& request = exchange.request;
    afterPost_ = request.method == "POST";
    request.peerIp = peerIp_;
    request.peerPort = peerPort_;
    exchange.writer.reset(request);
}

// Runs one request whose head was accepted; true when the connection serves another.
asio::awaitable<bool> Connection::serveRequest(Exchange& exchange) {
    http::Request& request = exchange.request;
    ServerWriter& writer = exchange.writer;
    beginRequest(exchange);
    RequestBody body(request);

    // RFC 7231 section 5.1.1: only 100-continue is known; any other expectation fails.
    const std::string_view expect = request.headers.get("Expect");
    bool expectContinue = false;
    if (http::headerListsToken(expect, "100-continue")) {
        expectContinue = request.atLeast(1, 1) && body.unread;
    } else if (!expect.empty()) {
        writer.headers().set("Connection", "close");
        writer.writeHeader(417);
    }
    if (expect.empty() || http::headerListsToken(expect, "100-continue")) {
        if (request.method == "OPTIONS" && request.target == "*") {
            co_await answerOptions(exchange, body, expectContinue);
        } else if (!runHandler(exchange)) {
            co_return false;
        }
    }

    BodyDiscard discard = BodyDiscard::NotNeeded;
    if (writer.beginFinish(expectContinue && body.unread, body.unread))
        discard = co_await discardBody(body);
    writer.completeFinish(discard);
    SendProgress progress;
    const SendStatus status = sendNow(writer.output(), progress);
    const bool keep = co_await finishRequest(writer, status, progress);
    co_return keep;
}

// Sends what the socket did not take at once, and closes after a pause where the answer asks
// for it. True when the connection serves another request.
asio::awaitable<bool> Connection::finishRequest(ServerWriter& writer, SendStatus status,
                                                SendProgress progress) {
    bool sent = status == SendStatus::Done;
    if (status == SendStatus::Blocked || status == SendStatus::Yielded)
        sent = co_await sendRest(writer.output(), progress, status);
    const bool keep = sent && writer.keepsConnection();
    if (sent && !keep && writer.closesAfterPause()) {
        co_await closeAfterPause();
    }
    co_return keep;
}

// False when the handler failed: the connection then ends without an answer.
bool Connection::runHandler(Exchange& exchange) {
    const http::Request& request = exchange.request;
    bool failed = true;
    std::string failure;
    std::string trace;
    try {
        worker_.handler(exchange.writer, request);
        failed = false;
    } catch (const std::exception& e) {
        failure = e.what();
        trace = currentStackTrace();
    } catch (...) {
        failure = "unknown exception";
        trace = currentStackTrace();
    }
    // Warned after the handler, whatever it did: the query reaches it unchanged, but a parser
    // that splits at ";" no longer does.
    if (request.rawQuery.find(';') != std::string::npos) http::logLine(kSemicolonWarning);
    if (!failed) return true;
    http::logLine("http: panic serving " + formatPeer(peerIp_, peerPort_) + ": " + failure +
                  "\n" + trace);
    return false;
}

// OPTIONS * asks about the server, not a resource (RFC 7231 section 4.3.7): answered here with
// an empty 200, after reading a small body.
asio::awaitable<void> Connection::answerOptions(Exchange& exchange, RequestBody& body,
                                                bool& expectContinue) {
    ServerWriter& writer = exchange.writer;
    writer.headers().set("Content-Length", "0");
    if (!body.unread) co_return;
    if (expectContinue) {
        expectContinue = false;
        const bool sent = co_await send(kContinue);
        if (!sent) {
            writer.requestBodyFailed();
            co_return;
        }
    }
    const BodyDiscard result = co_await dropBody(body, kMaxOptionsBodyBytes);
    if (result == BodyDiscard::TooLarge) writer.requestBodyTooLarge();
    if (result == BodyDiscard::Failed) writer.requestBodyFailed();
}

asio::awaitable<BodyDiscard> Connection::discardBody(RequestBody& body) {
    if (!body.chunked && body.remaining >= kMaxDropBytes) {
        pending_.clear();
        co_return BodyDiscard::TooLarge;
    }
    const BodyDiscard result = co_await dropBody(body, kMaxDropBytes);
    co_return result;
}

// Reads and drops the body; more than limit bytes of it makes it TooLarge. Bytes behind its
// end stay in pending_ for the next request.
asio::awaitable<BodyDiscard> Connection::dropBody(RequestBody& body, std::uint64_t limit) {
    std::size_t consumed = 0;
    if (!pending_.empty()) {
        const BodyDiscard result = dropFrom(body, pending_.view(), limit, consumed);
        pending_.consume(consumed);
        if (result != BodyDiscard::NotNeeded) co_return result;
    }
    for (;;) {
        const Received r = co_await receive();
        if (r.kind != Received::Data) co_return BodyDiscard::Failed;
        const BodyDiscard result = dropFrom(body, r.data, limit, consumed);
        if (result == BodyDiscard::Drained) pending_.append(r.data.substr(consumed));
        if (result != BodyDiscard::NotNeeded) co_return result;
    }
}

// Drops what of data belongs to the body; NotNeeded while more of the body is to come.
BodyDiscard Connection::dropFrom(RequestBody& body, std::string_view data, std::uint64_t limit,
                                 std::size_t& consumed) {
    if (!body.chunked) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(
            {body.remaining, data.size(), limit + 1 - body.dropped}));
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
        case ChunkedDecoder::Status::NeedMore: return BodyDiscard::NotNeeded;
        case ChunkedDecoder::Status::Failed: return BodyDiscard::Failed;
        case ChunkedDecoder::Status::Done: break;
    }
    body.unread = false;
    return BodyDiscard::Drained;
}

asio::awaitable<bool> Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = http::sys::sendBytes(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
        const bool writable = co_await waitWritable();
        if (!writable) co_return false;
    }
    co_return true;
}

// Sends the answer as far as the socket takes it.
//
// An answer that still holds a large file region is corked (TCP_CORK) for the call. The socket
// sends without delay, so each time it fills, sendfile would push a short last segment out at
// once; corked, the data leaves in full segments, and uncorking at the end of the call sends
// what is left. Fewer and larger segments cost the client fewer wakeups and reads: a 10 MiB
// file went 15-20% faster to a client whose CPU was the limit.
Connection::SendStatus Connection::sendNow(const std::vector<ServerWriter::Piece>& pieces,
                                           SendProgress& progress) {
    std::uint64_t fileBytes = 0;
    for (std::size_t i = progress.index; i < pieces.size(); ++i)
        if (pieces[i].file) fileBytes += pieces[i].size;
    if (fileBytes <= kCorkedFileBytes) return sendPieces(pieces, progress);
    setCork(true);
    const SendStatus status = sendPieces(pieces, progress);
    setCork(false);
    return status;
}

void Connection::setCork(bool on) {
    const int value = on ? 1 : 0;
    // Refused, the answer still goes out whole, only in more segments.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Runs of bytes in memory go out with one vectored write each, file regions with sendfile, so
// that file contents never pass through this process.
Connection::SendStatus Connection::sendPieces(const std::vector<ServerWriter::Piece>& pieces,
                                              SendProgress& progress) {
    auto& [index, offset] = progress;
    iovec iov[kMaxIovecs];
    std::uint64_t sent = 0;
    while (index < pieces.size()) {
        if (sent >= kTurnBytes) return SendStatus::Yielded;
        const ServerWriter::Piece& piece = pieces[index];
        if (offset == piece.size) {
            ++index;
            offset = 0;
            continue;
        }
        ssize_t n;
        if (piece.file) {
            auto at = static_cast<off_t>(piece.offset + offset);
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.size - offset, std::uint64_t{1} << 21));
            n = http::sys::sendFile(fd_, piece.file->get(), &at, count);
            // The file is shorter than when the handler described it: the promised length
            // cannot be kept, so the connection ends here.
            if (n == 0) return SendStatus::Failed;
        } else {
            std::size_t count = 0;
            std::size_t i = index;
            for (; i < pieces.size() && !pieces[i].file && count < kMaxIovecs; ++i) {
                const std::size_t skip = i == index ? static_cast<std::size_t>(offset) : 0;
                iov[count++] = {const_cast<char*>(pieces[i].data) + skip, pieces[i].size - skip};
            }
            msghdr message{};
            message.msg_iov = iov;
            message.msg_iovlen = count;
            // A file region comes next: the bytes wait for it in the socket, so that a head and
            // a small file leave in one segment (the sendfile that ends the region pushes).
            const bool fileFollows = i < pieces.size() && pieces[i].file;
            n = http::sys::sendMessage(fd_, &message, MSG_NOSIGNAL | (fileFollows ? MSG_MORE : 0));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return SendStatus::Blocked;
            return SendStatus::Failed;
        }
        // Advance over what was sent, which may span several pieces.
        sent += static_cast<std::uint64_t>(n);
        auto left = static_cast<std::uint64_t>(n);
        while (left > 0) {
            const std::uint64_t step = std::min(left, pieces[index].size - offset);
            left -= step;
            offset += step;
            if (offset == pieces[index].size) {
                ++index;
                offset = 0;
            }
        }
    }
    return SendStatus::Done;
}

// Sends the rest of the answer, waiting for room in the socket as often as it takes.
asio::awaitable<bool> Connection::sendRest(const std::vector<ServerWriter::Piece>& pieces,
                                           SendProgress progress, SendStatus status) {
    for (;;) {
        if (status == SendStatus::Yielded) {
            co_await asio::post(worker_.context, asio::use_awaitable);
        } else {
            const bool writable = co_await waitWritable();
            if (!writable) co_return false;
        }
        status = sendNow(pieces, progress);
        if (status == SendStatus::Done || status == SendStatus::Failed)
            co_return status == SendStatus::Done;
    }
}

asio::awaitable<bool> Connection::waitWritable() {
    std::error_code ec;
    co_await asyncWaitReady(socket_, worker_.reactor, Readiness::Writable, &peerClosed_,
                            asio::redirect_error(asio::use_awaitable, ec));
    mayHaveInput_ = true;
    co_return !ec;
}

asio::awaitable<void> Connection::closeAfterPause() {
    std::error_code ignored;  // the peer may already be gone
    socket_.shutdown(Socket::shutdown_send, ignored);
    asio::steady_timer timer(worker_.context, kCloseLinger);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

asio::awaitable<void> serveConnection(Worker& worker, Socket socket, asio::ip::tcp::endpoint peer) {
    Connection connection(worker, socket);
    co_await connection.serve(peer);
}

}  // namespace frontserver::server::detail
