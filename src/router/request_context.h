#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "router/detail/reader_writer_lock.h"
#include "router/status_tracking_writer.h"

namespace frontserver::router {

class RequestContext;
class Router;

using Handler = std::function<void(RequestContext&)>;
// Built once at registration and shared read-only by every request.
using HandlerChain = std::vector<Handler>;

constexpr std::size_t kMaxChainHandlers = 62;
// The position that marks a halted chain.
constexpr std::int8_t kHaltedPosition = 63;

// A value that knows how to write itself as a response body (the JSON renderer is one).
class Renderer {
public:
    virtual ~Renderer() = default;
    // Writes the body (and its content type) through the writer; throws on failure.
    virtual void render(StatusTrackingWriter& w) const = 0;
    // Sets only the content type, for a status that carries no body.
    virtual void writeContentType(StatusTrackingWriter& w) const = 0;
};

// The per-request record every handler receives. The router takes it from its pool, resets it
// for each request and returns it afterwards, so a handler must not keep it beyond its return.
// Used by one request's thread at a time; the key-value store has its own reader-writer lock.
class RequestContext {
public:
    [[nodiscard]] const http::Request& request() const { return *request_; }
    [[nodiscard]] StatusTrackingWriter& writer() { return writer_; }

    // Runs the rest of the chain; a middleware calls it and does its after-work on return.
    void proceed();
    // No further handler of the chain runs once the current one returns.
    void halt() { position_ = kHaltedPosition; }
    void haltWithStatus(int code);
    [[nodiscard]] bool halted() const { return position_ >= kHaltedPosition; }
    [[nodiscard]] std::int8_t position() const { return position_; }

    void storeValue(std::string key, std::any value);
    // The value under key, or nullptr (also when what was stored holds no value). The pointer
    // lives until the context is reset.
    [[nodiscard]] std::any* fetchValue(std::string_view key);

    void attachError(std::string text) { errors_.push_back(std::move(text)); }
    [[nodiscard]] const std::vector<std::string>& errors() const { return errors_; }

    // setStatus(code), then the renderer's body, or only its content type and the header for a
    // status without a body.
    void renderReply(int code, const Renderer& renderer);

    // The client's address: always the connection's peer, since no proxy is trusted.
    [[nodiscard]] const std::string& clientIp() const { return request_->peerIp; }

private:
    friend class Router;
    friend class ContextPool;
    void reset(http::ResponseWriter& server, const http::Request& request);
    // Forgets the request once it is answered, so that nothing of it outlives the response.
    void release();
    void runChain(const HandlerChain& chain);
    void forgetValues();

    // Keys whose emptied entries a context keeps from one request to the next.
    static constexpr std::size_t kKeptStoreEntries = 16;

    const http::Request* request_ = nullptr;
    StatusTrackingWriter writer_;
    const HandlerChain* chain_ = nullptr;
    std::int8_t position_ = -1;
    detail::ReaderWriterLock storeLock_;
    // A request stores a handful of values: a list searched in order beats hashing each key. A
    // deque, because a fetched value must stay where it is while more values are stored.
    std::deque<std::pair<std::string, std::any>> store_;
    std::vector<std::string> errors_;
};

}  // namespace frontserver::router
