#pragma once

#include <string>
#include <string_view>

#include "http/call_stack.h"

namespace frontserver::app {

// The report that ends the process: "panic: " and the error text, an empty line, the thread
// line, then the calls the thread was in, innermost first, each with its source position.
[[nodiscard]] std::string fatalReport(std::string_view text, const http::CallStack& stack);

// Writes fatalReport to standard error, unbuffered and behind every entry the standard log has
// queued, and ends the process at once with exit status 2: nothing else runs, no destructor, no
// buffered output.
[[noreturn]] void exitWithFatalReport(std::string_view text, const http::CallStack& stack);
// The same, with the stack of the caller.
[[noreturn]] void exitWithFatalReport(std::string_view text);

}  // namespace frontserver::app
