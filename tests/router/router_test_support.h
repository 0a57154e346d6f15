#pragma once

// Builders shared by the router tests: requests as the server would hand them over, and one
// round through a Router into an in-memory writer.

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/url.h"
#include "router/router.h"
#include "support/fake_writer.h"

namespace frontserver::testing {

// A request for target as the server parses it, from 127.0.0.1.
inline http::Request makeRequest(std::string_view method, std::string_view target) {
    http::Request request;
    request.method = std::string(method);
    request.target = std::string(target);
    auto parsed = http::parseRequestTarget(target, method == "CONNECT");
    if (!parsed) throw std::invalid_argument("unparsable target: " + std::string(target));
    request.path = parsed->path;
    request.rawQuery = parsed->rawQuery;
    request.hasQueryMark = parsed->hasQueryMark;
    request.scheme = parsed->scheme;
    request.authority = parsed->authority;
    request.host = parsed->authority.empty() ? "example.test" : parsed->authority;
    request.headers.set("Host", request.host);
    request.peerIp = "127.0.0.1";
    request.peerPort = 40000;
    return request;
}

inline FakeWriter serve(const router::Router& router, const http::Request& request) {
    FakeWriter w;
    router.serveRequest(w, request);
    return w;
}

inline FakeWriter serve(const router::Router& router, std::string_view method,
                        std::string_view target) {
    return serve(router, makeRequest(method, target));
}

}  // namespace frontserver::testing
