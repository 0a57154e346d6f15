#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace frontserver::server::detail {

// "what: why" for a failure that says why (a std::exception), "what: unknown exception" for
// anything else thrown.
[[nodiscard]] std::string failureText(std::string_view what, const std::exception_ptr& failure);

// The calling thread's stack, at most 64 KiB of it, one frame a line.
[[nodiscard]] std::string currentStackTrace();

}  // namespace frontserver::server::detail
