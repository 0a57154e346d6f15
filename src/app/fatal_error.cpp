#include "app/fatal_error.h"

#include <unistd.h>

#include <cstdlib>

#include "http/standard_log.h"

namespace frontserver::app {

namespace {

constexpr int kFatalExitStatus = 2;

}  // namespace

std::string fatalReport(std::string_view text, const http::CallStack& stack) {
    std::string report = "panic: ";
    report += text;
    report += "\n\nthread 1 [running]:\n";
    report += stack.renderForFatalReport();
    return report;
}

void exitWithFatalReport(std::string_view text, const http::CallStack& stack) {
    // The log's queued entries come first: the report is the last thing written. Waiting on a
    // blocked standard error is acceptable here, as the process is ending anyway.
    http::flushStandardLog();
    http::writeWhole(STDERR_FILENO, fatalReport(text, stack));
    std::_Exit(kFatalExitStatus);
}

void exitWithFatalReport(std::string_view text) {
    // Leaves this function out: the trace starts at the caller.
    exitWithFatalReport(text, http::CallStack::capture(1));
}

}  // namespace frontserver::app
