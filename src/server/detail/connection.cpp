#include "server/detail/connection.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "http/header_map.h"
#include "http/standard_log.h"
#include "server/detail/body_drain.h"
#include "server/detail/connection_reader.h"
#include "server/detail/connection_sender.h"
#include "server/detail/failure_text.h"
#include "server/detail/request_parser.h"

namespace frontserver::server::detail {
namespace {

using namespace std::chrono_literals;

// The server's own answer to OPTIONS * reads at most this much of a body.
constexpr std::uint64_t kMaxOptionsBodyBytes = 4096;
// Closing with unread input makes the kernel reset the connection, and a reset can destroy the
// answer before the client has read it; the pause lets the answer arrive first.
constexpr auto kCloseLinger = 500ms;
// Pipelined answers are held back and sent together while the next request is already here: a
// burst of small answers then costs one send instead of one each. Answers up to this size are
// held, and the held bytes go out once they reach kHeldAnswerBytes.
constexpr std::size_t kHoldableAnswerBytes = 16 * 1024;
constexpr std::size_t kHeldAnswerBytes = 64 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; parts of the "
    "query may be stripped when parsed; see https://url.spec.whatwg.org/#urlencoded-parsing";

std::string formatPeer(const PeerName& peer) {
    std::string text;
    if (peer.ip.find(':') != std::string::npos) {
        text.append("[").append(peer.ip).append("]");
    } else {
        text.append(peer.ip);
    }
    return text.append(":").append(std::to_string(peer.port));
}

bool isOptionsAsterisk(const http::Request& request) {
    return request.method == "OPTIONS" && request.target == "*";
}

class Connection {
public:
    // The whole life of a connection, in one coroutine frame: everything the connection holds
    // while it waits for its next request lives there, and nothing else does.
    static Task<void> run(Worker& worker, http::FileDescriptor socket, PeerName peer);

private:
    Connection(Worker& worker, Watch& watch, const PeerName& peer)
        : worker_(worker),
          watch_(watch),
          peer_(peer),
          reader_(watch, worker.receiveBuffer.get(), kReceiveBufferBytes) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // A connection that ends with answers held (it failed) leaves the buffer empty for the next.
    ~Connection() {
        if (holding_) worker_.heldAnswers.clear();
    }

    // Begins parsing the next head from the pending bytes, or else from first.
    void startHead(Exchange& exchange, std::string_view first);
    void feedHead(std::string_view data);
    Task<bool> readRestOfHead();
    Task<void> answerRejectedHead(HeadError error);
    Task<bool> serveRequest(Exchange& exchange);
    void beginRequest(Exchange& exchange);
    [[nodiscard]] bool admitExpectation(Exchange& exchange, const RequestBody& body,
                                        bool& expectContinue);
    bool runHandler(Exchange& exchange);
    Task<void> answerOptions(Exchange& exchange, RequestBody& body, bool& expectContinue);
    Task<bool> sendAnswer(ServerWriter& writer);
    // Adds the answer to the held ones if it is small and all in memory; false when it is not.
    bool holdAnswer(const std::vector<ServerWriter::Piece>& output);
    [[nodiscard]] bool nextHeadWaiting() const;
    // Sends the held answers. Every wait, and every other send, comes after it: while the
    // connection waits, the worker's other connections use the buffer. False when the
    // connection failed.
    Task<bool> sendHeld();
    Task<void> closeAfterPause();
    // Sending keeps no state between answers: the connection holds no sender while it waits.
    [[nodiscard]] ConnectionSender sender() { return ConnectionSender(worker_.loop, watch_); }

    Worker& worker_;
    Watch& watch_;
    const PeerName& peer_;
    ConnectionReader reader_;
    RequestParser parser_;
    bool afterPost_ = false;
    // Whether the worker's heldAnswers are this connection's.
    bool holding_ = false;
};

// The worker's count of its connections drops when the connection ends, however it ends.
struct HeldConnection {
    std::atomic<int>& held;
    ~HeldConnection() { held.fetch_sub(1, std::memory_order_relaxed); }
};

Task<void> Connection::run(Worker& worker, http::FileDescriptor socket, PeerName peer) {
    HeldConnection counted{worker.held};
    try {
        Watch watch(worker.loop, socket.get());
        // A connection the event loop cannot take (the system is out of memory for it) is
        // closed unanswered.
        if (!watch.ok()) co_return;
        Connection connection(worker, watch, peer);
        for (;;) {
            // The first bytes of the next request, unless the last one left some pending.
            ConnectionReader::Received first{ConnectionReader::Received::Data, {}};
            ByteQueue& pending = connection.reader_.pending();
            // Answers are held only while a whole head is pending, so none are held here.
            if (pending.empty()) {
                pending.releaseMemory();
                connection.parser_.releaseMemory();
                first = connection.reader_.receiveNow();
                while (first.kind == ConnectionReader::Received::WouldBlock) {
                    co_await connection.reader_.untilReadable();
                    first = connection.reader_.receiveNow();
                }
                // Closed or reset before a request began: nothing to answer.
                if (first.kind != ConnectionReader::Received::Data) co_return;
            }
            auto exchange = worker.exchanges.acquire();
            connection.startHead(*exchange, first.data);
            if (connection.parser_.status() == RequestParser::Status::NeedMore) {
                const bool headRead = co_await connection.readRestOfHead();
                if (!headRead) co_return;
            }
            if (connection.parser_.status() == RequestParser::Status::Failed) {
                co_await connection.answerRejectedHead(connection.parser_.error());
                co_return;
            }
            const bool keep = co_await connection.serveRequest(*exchange);
            if (!keep) co_return;
        }
    } catch (...) {
        // A connection's fault must not take the worker's other connections down.
        http::logLine(failureText("http: connection failed", std::current_exception()));
    }
}

void Connection::startHead(Exchange& exchange, std::string_view first) {
    parser_.start(exchange.request, afterPost_);
    ByteQueue& pending = reader_.pending();
    if (!pending.empty()) {
        pending.consume(parser_.feed(pending.view()).consumed);
    } else {
        feedHead(first);
    }
}

void Connection::feedHead(std::string_view data) {
    const auto progress = parser_.feed(data);
    if (progress.status == RequestParser::Status::Done)
        reader_.pending().append(data.substr(progress.consumed));
}

// Reads until the head is complete or rejected. False when the connection failed (a reset)
// before that.
Task<bool> Connection::readRestOfHead() {
    // Held answers go out before any wait for the rest of a head.
    const bool sent = co_await sendHeld();
    if (!sent) co_return false;
    while (parser_.status() == RequestParser::Status::NeedMore) {
        const auto r = co_await reader_.receive();
        if (r.kind == ConnectionReader::Received::Failed) co_return false;
        if (r.kind == ConnectionReader::Received::End) {
            parser_.endOfInput();
            break;
        }
        feedHead(r.data);
    }
    co_return true;
}

Task<void> Connection::answerRejectedHead(HeadError error) {
    const bool heldSent = co_await sendHeld();
    if (!heldSent || error == HeadError::NoRequest) co_return;
    const bool sent = co_await sender().send(errorAnswer(error));
    if (sent && error == HeadError::TooLarge) co_await closeAfterPause();
}

// The one sequence of every request whose head was accepted. True when the connection serves
// another. A plain request (no body, no expectation) never waits here unless its answer does
// not fit in the socket at once.
Task<bool> Connection::serveRequest(Exchange& exchange) {
    ServerWriter& writer = exchange.writer;
    beginRequest(exchange);
    RequestBody body(exchange.request);
    bool expectContinue = false;
    if (admitExpectation(exchange, body, expectContinue)) {
        if (isOptionsAsterisk(exchange.request)) {
            const bool sent = co_await sendHeld();
            if (!sent) co_return false;
            co_await answerOptions(exchange, body, expectContinue);
        } else if (!runHandler(exchange)) {
            // The answers before this one still go out; the connection then ends unanswered.
            (void)co_await sendHeld();
            co_return false;
        }
    }
    BodyDiscard discard = BodyDiscard::NotNeeded;
    if (writer.beginFinish(expectContinue && body.unread, body.unread)) {
        const bool sent = co_await sendHeld();
        if (!sent) co_return false;
        discard = co_await discardBody(reader_, body);
    }
    writer.completeFinish(discard);
    const bool keep = co_await sendAnswer(writer);
    co_return keep;
}

void Connection::beginRequest(Exchange& exchange) {
    http::Request& request = exchange.request;
    afterPost_ = request.method == "POST";
    request.peerIp = peer_.ip;
    request.peerPort = peer_.port;
    exchange.writer.reset(request);
}

// RFC 7231 section 5.1.1: only 100-continue is known; any other expectation fails with 417
// before the handler runs. False when the request is answered so.
bool Connection::admitExpectation(Exchange& exchange, const RequestBody& body,
                                  bool& expectContinue) {
    const http::Request& request = exchange.request;
    const std::string_view expect = request.headers.get("Expect");
    if (expect.empty()) return true;
    if (http::headerListsToken(expect, "100-continue")) {
        expectContinue = request.atLeast(1, 1) && body.unread;
        return true;
    }
    exchange.writer.headers().set("Connection", "close");
    exchange.writer.writeHeader(417);
    return false;
}

// False when the handler failed: the connection then ends without an answer.
bool Connection::runHandler(Exchange& exchange) {
    const http::Request& request = exchange.request;
    std::exception_ptr failure;
    try {
        worker_.handler(exchange.writer, request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Warned after the handler, whatever it did: the query reaches it unchanged, but a parser
    // that splits at ";" no longer does.
    if (request.rawQuery.find(';') != std::string::npos) http::logLine(kSemicolonWarning);
    if (!failure) return true;
    http::logLine(failureText("http: panic serving " + formatPeer(peer_), failure) + "\n" +
                  currentStackTrace());
    return false;
}

// OPTIONS * asks about the server, not a resource (RFC 7231 section 4.3.7): answered here with
// an empty 200, after reading a small body.
Task<void> Connection::answerOptions(Exchange& exchange, RequestBody& body, bool& expectContinue) {
    ServerWriter& writer = exchange.writer;
    writer.headers().set("Content-Length", "0");
    if (!body.unread) co_return;
    if (expectContinue) {
        expectContinue = false;
        const bool sent = co_await sender().send(kContinue);
        if (!sent) {
            writer.requestBodyFailed();
            co_return;
        }
    }
    const BodyDiscard result = co_await dropBody(reader_, body, kMaxOptionsBodyBytes);
    if (result == BodyDiscard::TooLarge) writer.requestBodyTooLarge();
    if (result == BodyDiscard::Failed) writer.requestBodyFailed();
}

// Sends the answer, and closes after a pause where it asks for that. True when the connection
// serves another request.
Task<bool> Connection::sendAnswer(ServerWriter& writer) {
    if (writer.keepsConnection()) {
        // A small answer is held while the next head is already here, and the last answer of a
        // burst goes out with the held ones.
        const bool more = nextHeadWaiting();
        if ((more || holding_) && holdAnswer(writer.output())) {
            if (more && worker_.heldAnswers.size() < kHeldAnswerBytes) co_return true;
            const bool sent = co_await sendHeld();
            co_return sent;
        }
    }
    if (holding_) {
        const bool sent = co_await sendHeld();
        if (!sent) co_return false;
    }
    ConnectionSender::Progress progress;
    ConnectionSender out = sender();
    auto status = out.sendNow(writer.output(), progress);
    if (status != ConnectionSender::Status::Done) {
        const bool sent = co_await out.sendRest(writer.output(), progress, status);
        if (!sent) co_return false;
    }
    if (writer.keepsConnection()) co_return true;
    if (writer.closesAfterPause()) co_await closeAfterPause();
    co_return false;
}

bool Connection::holdAnswer(const std::vector<ServerWriter::Piece>& output) {
    std::size_t size = 0;
    for (const ServerWriter::Piece& piece : output) {
        if (piece.file) return false;
        size += piece.size;
    }
    if (size > kHoldableAnswerBytes) return false;
    // Set first: should an append fail, the destructor still empties the buffer.
    holding_ = true;
    for (const ServerWriter::Piece& piece : output)
        worker_.heldAnswers.append(piece.data, piece.size);
    return true;
}

// Whether a whole request head is already pending, so that answering it needs no wait. A head
// ended by bare line feeds is not seen here; its answer then simply goes out on its own.
bool Connection::nextHeadWaiting() const {
    return reader_.pending().view().find("\r\n\r\n") != std::string_view::npos;
}

Task<bool> Connection::sendHeld() {
    if (!holding_) co_return true;
    // Taken out of the worker's buffer before anything can wait: while this connection waits
    // for room, the worker's other connections use the buffer.
    std::string held;
    held.swap(worker_.heldAnswers);
    holding_ = false;
    const bool sent = co_await sender().send(held);
    // Its capacity serves the next burst.
    held.clear();
    if (worker_.heldAnswers.empty()) worker_.heldAnswers.swap(held);
    co_return sent;
}

Task<void> Connection::closeAfterPause() {
    // The peer may already be gone; the connection closes either way.
    (void)::shutdown(watch_.fd(), SHUT_WR);
    co_await worker_.loop.sleepFor(kCloseLinger);
}

}  // namespace

Task<void> serveConnection(Worker& worker, http::FileDescriptor socket, const PeerAddress& peer) {
    return Connection::run(worker, std::move(socket), namePeer(peer));
}

}  // namespace frontserver::server::detail
