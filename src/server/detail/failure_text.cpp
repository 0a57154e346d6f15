/*
 * Turns a failure into one line of text for a report, and captures the calling thread's stack, cut
 * to a byte limit.
 */
#include "server/detail/failure_text.h"

#include "http/call_stack.h"

namespace frontserver::server::detail {
namespace {

constexpr std::size_t kMaxStackTraceBytes = 64 * 1024;

}  // namespace

std::string failureText(std::string_view what, const std::exception_ptr& failure) {
    std::string text(what);
    try {
        // Rethrowing is how an exception_ptr is read: a std::exception lends its what(), anything
        // else a fixed phrase.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return text.append(": ").append(e.what());
    } catch (...) {
        return text.append(": unknown exception");
    }
}

std::string currentStackTrace() {
    std::string trace = http::CallStack::capture(1).renderForFaultReport();
    if (trace.size() > kMaxStackTraceBytes) trace.resize(kMaxStackTraceBytes);
    return trace;
}

}  // namespace frontserver::server::detail
