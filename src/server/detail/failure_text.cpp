#include "server/detail/failure_text.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace frontserver::server::detail {
namespace {

constexpr std::size_t kMaxStackTraceBytes = 64 * 1024;

}  // namespace

std::string failureText(std::string_view what, const std::exception_ptr& failure) {
    std::string text(what);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return text.append(": ").append(e.what());
    } catch (...) {
        return text.append(": unknown exception");
    }
}

std::string currentStackTrace() {
    std::ostringstream out;
    out << boost::stacktrace::stacktrace();
    std::string trace = out.str();
    if (trace.size() > kMaxStackTraceBytes) trace.resize(kMaxStackTraceBytes);
    return trace;
}

}  // namespace frontserver::server::detail
