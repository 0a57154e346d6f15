#include "router/fault_recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "http/standard_log.h"
#include "router/detail/request_dump.h"
#include "router/fault.h"

namespace frontserver::router {

namespace {

// Two line feeds set the report apart from whatever precedes it on the terminal (the start
// line has no line end); the rest turns it red.
constexpr std::string_view kRecordPrefix = "\n\n\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

std::string localTime(std::time_t now, const char* format) {
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    auto n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

class FaultRecovery::ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}

    // One record, written whole. Standard error is the standard log's: a worker never waits
    // for it there. Any other descriptor is the caller's own (a file), written under the lock;
    // an error while writing is dropped: there is nowhere left to report it.
    void write(std::string_view message, std::time_t now) {
        std::string record(kRecordPrefix);
        record += localTime(now, "%Y/%m/%d %H:%M:%S ");
        record += message;
        if (record.back() != '\n') record += '\n';
        if (fd_ == STDERR_FILENO) return http::logRecord(std::move(record));
        std::lock_guard lock(lock_);
        http::writeWhole(fd_, record);
    }

private:
    int fd_;
    std::mutex lock_;
};

bool isBrokenConnection(const std::exception& failure) {
    const auto* error = dynamic_cast<const std::system_error*>(&failure);
    if (error == nullptr) return false;
    if (error->code() == std::errc::broken_pipe || error->code() == std::errc::connection_reset)
        return true;
    const auto text = lowerCase(error->what());
    return text.find("broken pipe") != std::string::npos ||
           text.find("connection reset by peer") != std::string::npos;
}

FaultRecovery::FaultRecovery(int errorFd) : writer_(std::make_shared<ReportWriter>(errorFd)) {}

void FaultRecovery::operator()(RequestContext& c) const {
    try {
        c.proceed();
    } catch (const Fault& fault) {
        recoverFault(c, fault.what(), fault.callStack());
    } catch (const std::exception& failure) {
        if (isBrokenConnection(failure)) return recoverBrokenConnection(c, failure);
        // Unlike a Fault, the exception did not record where it was thrown; the catch site is
        // the closest we can show.
        recoverFault(c, failure.what(), http::CallStack::capture());
    } catch (...) {
        recoverFault(c, "unknown exception", http::CallStack::capture());
    }
}

void FaultRecovery::recoverBrokenConnection(RequestContext& c,
                                            const std::exception& failure) const {
    std::string message = failure.what();
    message += '\n';
    message += detail::dumpRequest(c.request());
    message += kReset;
    writer_->write(message, std::time(nullptr));
    c.attachError(failure.what());
    c.halt();
}

void FaultRecovery::recoverFault(RequestContext& c, std::string_view what,
                                 const http::CallStack& stack) const {
    const auto now = std::time(nullptr);
    std::string message = "[Recovery] ";
    message += localTime(now, "%Y/%m/%d - %H:%M:%S");
    message += " panic recovered:\n";
    message += what;
    message += '\n';
    message += stack.renderForFaultReport();
    message += kReset;
    writer_->write(message, now);
    c.haltWithStatus(500);
}

}  // namespace frontserver::router
