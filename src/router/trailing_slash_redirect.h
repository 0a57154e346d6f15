#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "router/request_context.h"

namespace frontserver::router {

// The path a request is redirected to when its path is a route path with a final "/" too many
// (dropped) or too few (added). With trustPrefix, a non-empty "X-Forwarded-Prefix" header is
// put in front of the request's path first, the way the proxy that set it exposes us.
[[nodiscard]] std::string trailingSlashRedirectPath(const http::Request& request, bool trustPrefix);

// The request's URL written out again with newPath: scheme and host for an absolute-form
// target, the path escaped as a URL path, and "?" and the query exactly as received when the
// target had a "?". A URL without scheme and host is then cleaned lexically (a final "/" kept)
// so that the redirect never points at a second host ("//host").
[[nodiscard]] std::string trailingSlashRedirectTarget(const http::Request& request,
                                                      std::string_view newPath);

// Answers the request with a redirect to trailingSlashRedirectPath: 301 for GET (browsers
// may turn a 301 for another method into a GET, RFC 7231 section 6.4.2), 307 otherwise. A GET
// gets a short HTML link as body unless a content type was set already.
void answerTrailingSlashRedirect(RequestContext& c, bool trustPrefix);

}  // namespace frontserver::router
