#pragma once

#include <memory>

#include "router/request_context.h"
#include "router/settings.h"

namespace frontserver::router {

// Middleware that writes one line per request: when the chain returned, the status, the time
// taken, the client address, method, path and query, attached errors and the body size.
//
// It keeps the writer that is current when it is created (setRequestLogWriter later does not
// reach it). With the discarding writer it composes nothing at all, so a request pays only for
// one virtual call.
class RequestLogger {
public:
    RequestLogger() : RequestLogger(requestLogWriter()) {}
    explicit RequestLogger(std::shared_ptr<LogWriter> writer);

    void operator()(RequestContext& c) const;

private:
    std::shared_ptr<LogWriter> writer_;
};

}  // namespace frontserver::router
