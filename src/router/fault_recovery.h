#pragma once

#include <unistd.h>

#include <exception>
#include <memory>

#include "http/call_stack.h"
#include "router/request_context.h"

namespace frontserver::router {

// Middleware that keeps a failure of a later handler from ending the request's thread: it
// catches whatever the rest of the chain throws, writes a report to its descriptor (standard
// error) and answers 500. The server goes on serving the connection.
//
// A failure caused by a client that went away (a std::system_error for a broken pipe or a
// reset connection) is reported with the request's head instead of a stack trace and is not
// answered: there is nobody to answer.
//
// Copies share one report writer, whose lock keeps the reports of concurrent failures whole.
// The lock is taken only while a report is written, never on a request that succeeds.
class FaultRecovery {
public:
    explicit FaultRecovery(int errorFd = STDERR_FILENO);

    void operator()(RequestContext& c) const;

private:
    class ReportWriter;

    void recoverBrokenConnection(RequestContext& c, const std::exception& failure) const;
    void recoverFault(RequestContext& c, std::string_view what, const http::CallStack& stack) const;

    std::shared_ptr<ReportWriter> writer_;
};

// Whether a failure comes from the client's connection breaking rather than from our code.
[[nodiscard]] bool isBrokenConnection(const std::exception& failure);

}  // namespace frontserver::router
