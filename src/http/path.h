#pragma once

#include <string>
#include <string_view>

namespace frontserver::http {

// Lexical cleaning of a slash-separated path: runs of "/" collapse, "." elements go, ".."
// removes the element before it (never above the root of a rooted path; kept as a leading
// ".." in an unrooted one). The result ends in "/" only when it is "/"; an empty result is
// "." ("/" when rooted). Every other byte, the backslash and escapes included, is ordinary.
[[nodiscard]] std::string cleanPath(std::string_view path);

}  // namespace frontserver::http
