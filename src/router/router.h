#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "router/detail/trusted_proxies.h"
#include "router/request_context.h"

namespace frontserver::router {

// The request engine between the HTTP server and the handlers: one route table per method,
// each mapping an exact decoded path to a HandlerChain, a NotFoundChain for everything else,
// and the redirect of a route path written with one "/" too many or too few.
//
// Registration (addMiddleware, registerRoute, setNotFoundHandlers, setTrustedProxies) happens
// on one thread before serving; a registration error throws Fault. Afterwards serveRequest may
// be called from any number of threads at once: it only reads the router, and everything a
// request changes lives in a RequestContext taken from a per-thread pool, so serving takes no
// lock.
class Router {
public:
    // No middleware, no routes; every IPv4 peer counts as a trusted proxy.
    Router();
    // A router whose middleware are RequestLogger (over the request-log writer of this moment)
    // and FaultRecovery (over standard error).
    [[nodiscard]] static Router makeDefault();

    // Appends to the middleware that begin every chain registered from now on, and to the
    // NotFoundChain. Routes registered earlier keep their chains.
    void addMiddleware(std::vector<Handler> handlers);
    // The chain of method and path becomes the middleware of this moment followed by handlers.
    // path must begin with "/"; it is cleaned lexically, a final "/" kept.
    void registerRoute(std::string_view method, std::string_view path,
                       std::vector<Handler> handlers);
    // The NotFoundChain becomes the middleware followed by these handlers.
    void setNotFoundHandlers(std::vector<Handler> handlers);
    // Addresses ("10.0.0.1", "::1") and ranges ("10.0.0.0/8") of the proxies whose forwarding
    // headers are believed; an empty list trusts nobody. Returns the error text for an entry
    // that is neither, and then keeps the list it had.
    [[nodiscard]] std::optional<std::string> setTrustedProxies(
        const std::vector<std::string>& proxies);

    // Answers one request through w.
    void serveRequest(http::ResponseWriter& w, const http::Request& request) const;

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    template <typename Value>
    using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

    struct MethodTable {
        std::string method;
        StringMap<HandlerChain> routes;
        // Every route path that ends in "/", without that "/": a request path found here is a
        // route path with its final "/" missing.
        std::unordered_set<std::string, StringHash, std::equal_to<>> withoutFinalSlash;

        [[nodiscard]] const HandlerChain* find(std::string_view path) const;
        [[nodiscard]] bool suggestsTrailingSlashRedirect(std::string_view path) const;
    };

    [[nodiscard]] HandlerChain combine(const std::vector<Handler>& handlers) const;
    void rebuildNotFoundChain();
    [[nodiscard]] const MethodTable* tableFor(std::string_view method) const;
    MethodTable& tableForRegistration(std::string_view method);
    void serveNotFound(RequestContext& c) const;

    std::vector<Handler> middleware_;
    std::vector<Handler> notFoundHandlers_;
    HandlerChain notFoundChain_;
    // In the order of their creation, which is the order they are searched in.
    std::vector<MethodTable> tables_;
    detail::TrustedProxies trustedProxies_;
};

}  // namespace frontserver::router
