#pragma once

#include <string>

#include "http/request.h"

namespace frontserver::router::detail {

// The request's head as a fault report shows it: the request line, Host, Transfer-Encoding,
// "Connection: close" when the request asks to close, then every other header sorted by name,
// one line per value, each line ending in CR LF, and an empty line. The body is never read.
// Lines of Authorization, Proxy-Authorization and Cookie read "Name: *" so that no credential
// reaches the log.
[[nodiscard]] std::string dumpRequest(const http::Request& request);

}  // namespace frontserver::router::detail
