#include "router/router.h"

#include <memory>

#include "http/path.h"
#include "router/fault.h"
#include "router/fault_recovery.h"
#include "router/request_logger.h"
#include "router/trailing_slash_redirect.h"

namespace frontserver::router {

namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";
// Contexts kept per thread between requests. A connection's requests run one after another
// on one thread, so a handful covers every thread's need; more are created when a handler
// serves a nested request and dropped afterwards.
constexpr std::size_t kPooledPerThread = 4;

}  // namespace

// The pool is per thread so that taking and returning a context never touches memory another
// worker uses: no lock, no shared cache line.
class ContextPool {
public:
    static std::unique_ptr<RequestContext> take() {
        auto& pool = threadPool();
        if (pool.empty()) return std::make_unique<RequestContext>();
        auto context = std::move(pool.back());
        pool.pop_back();
        return context;
    }

    // Drops what the request left behind (session state, errors) now rather than when the
    // context is next used.
    static void give(std::unique_ptr<RequestContext> context) {
        context->release();
        auto& pool = threadPool();
        if (pool.size() < kPooledPerThread) pool.push_back(std::move(context));
    }

private:
    static std::vector<std::unique_ptr<RequestContext>>& threadPool() {
        thread_local std::vector<std::unique_ptr<RequestContext>> pool;
        return pool;
    }
};

namespace {

class ContextLease {
public:
    ContextLease() : context_(ContextPool::take()) {}
    ~ContextLease() { ContextPool::give(std::move(context_)); }
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;

    RequestContext& get() { return *context_; }

private:
    std::unique_ptr<RequestContext> context_;
};

// The route path: "/" joined with path, cleaned, its final "/" kept.
std::string routePath(std::string_view path) {
    std::string joined = http::cleanPath(path);
    if (path.back() == '/' && joined.back() != '/') joined += '/';
    return joined;
}

}  // namespace

const HandlerChain* Router::MethodTable::find(std::string_view path) const {
    auto it = routes.find(path);
    return it == routes.end() ? nullptr : &it->second;
}

bool Router::MethodTable::suggestsTrailingSlashRedirect(std::string_view path) const {
    if (path == "/") return true;
    if (!path.empty() && path.back() == '/' && routes.contains(path.substr(0, path.size() - 1)))
        return true;
    return withoutFinalSlash.contains(path);
}

Router::Router() : trustedProxies_(*detail::TrustedProxies::parse({"0.0.0.0/0"})) {}

Router Router::makeDefault() {
    Router router;
    router.addMiddleware({RequestLogger(), FaultRecovery()});
    return router;
}

HandlerChain Router::combine(const std::vector<Handler>& handlers) const {
    // The position of a halted chain is kMaxChainHandlers + 1, so a chain may not reach it.
    if (middleware_.size() + handlers.size() > kMaxChainHandlers) throw Fault("too many handlers");
    HandlerChain chain;
    chain.reserve(middleware_.size() + handlers.size());
    chain.insert(chain.end(), middleware_.begin(), middleware_.end());
    chain.insert(chain.end(), handlers.begin(), handlers.end());
    return chain;
}

void Router::rebuildNotFoundChain() {
    notFoundChain_ = combine(notFoundHandlers_);
}

void Router::addMiddleware(std::vector<Handler> handlers) {
    middleware_.insert(middleware_.end(), std::make_move_iterator(handlers.begin()),
                       std::make_move_iterator(handlers.end()));
    rebuildNotFoundChain();
}

void Router::setNotFoundHandlers(std::vector<Handler> handlers) {
    notFoundHandlers_ = std::move(handlers);
    rebuildNotFoundChain();
}

void Router::registerRoute(std::string_view method, std::string_view path,
                           std::vector<Handler> handlers) {
    HandlerChain chain = combine(handlers);
    if (path.empty() || path.front() != '/') throw Fault("path must begin with '/'");
    if (method.empty()) throw Fault("HTTP method can not be empty");
    if (chain.empty()) throw Fault("there must be at least one handler");

    const std::string fullPath = routePath(path);
    MethodTable& table = tableForRegistration(method);
    if (table.routes.contains(fullPath))
        throw Fault("handlers are already registered for path '" + fullPath + "'");
    if (fullPath.back() == '/')
        table.withoutFinalSlash.insert(fullPath.substr(0, fullPath.size() - 1));
    table.routes.emplace(fullPath, std::move(chain));
}

std::optional<std::string> Router::setTrustedProxies(const std::vector<std::string>& proxies) {
    std::string badEntry;
    auto parsed = detail::TrustedProxies::parse(proxies, &badEntry);
    if (!parsed) return "invalid CIDR address: " + badEntry;
    trustedProxies_ = std::move(*parsed);
    return std::nullopt;
}

Router::MethodTable& Router::tableForRegistration(std::string_view method) {
    for (auto& table : tables_) {
        if (table.method == method) return table;
    }
    return tables_.emplace_back(MethodTable{std::string(method), {}, {}});
}

const Router::MethodTable* Router::tableFor(std::string_view method) const {
    for (const auto& table : tables_) {
        if (table.method == method) return &table;
    }
    return nullptr;
}

void Router::serveRequest(http::ResponseWriter& w, const http::Request& request) const {
    ContextLease lease;
    RequestContext& c = lease.get();
    c.reset(w, request);
    if (const MethodTable* table = tableFor(request.method)) {
        if (const HandlerChain* chain = table->find(request.path)) {
            c.runChain(*chain);
            c.writer().sendHeaderNow();
            return;
        }
        if (request.method != "CONNECT" && request.path != "/" &&
            table->suggestsTrailingSlashRedirect(request.path)) {
            answerTrailingSlashRedirect(c, trustedProxies_.contains(request.peerIp));
            return;
        }
    }
    serveNotFound(c);
}

void Router::serveNotFound(RequestContext& c) const {
    auto& w = c.writer();
    w.presetStatus(404);
    c.runChain(notFoundChain_);
    if (w.headerSent()) return;
    if (w.currentStatus() != 404) return w.sendHeaderNow();
    w.headerMap().set("Content-Type", "text/plain");
    // The client learns nothing more from an error here than from the status itself.
    [[maybe_unused]] auto ignored = w.emitBytes(kNotFoundBody);
}

}  // namespace frontserver::router
