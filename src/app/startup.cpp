#include "app/startup.h"

#include <unistd.h>

#include "app/ping_handler.h"
#include "app/static_fallback_handler.h"
#include "router/settings.h"

namespace frontserver::app {

router::Router buildRouter() {
    // Before the router exists, so that building it prints nothing.
    router::setMode(router::Mode::release);
    // Before the router exists: its RequestLogger keeps the writer current at its creation.
    router::setRequestLogWriter(router::discardingWriter());

    router::Router server = router::Router::makeDefault();
    // The client address is always the connection's peer; an empty list cannot be rejected.
    [[maybe_unused]] auto ignored = server.setTrustedProxies({});

    // The session layer goes here, as the third middleware, before any chain is built.

    server.registerRoute("GET", "/ping", {pingHandler});

    // After the last middleware: the not-found chain is built from the middleware of now.
    server.setNotFoundHandlers({staticFallbackHandler});
    return server;
}

void writeStartupLine() {
    // One write, unbuffered: the line must be out before the listener is opened, and a fatal
    // report that follows continues it.
    [[maybe_unused]] auto written =
        ::write(STDERR_FILENO, kStartupLine.data(), kStartupLine.size());
}

}  // namespace frontserver::app
