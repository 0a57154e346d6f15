#include "app/startup.h"

#include <unistd.h>

#include "app/ping_handler.h"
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

    // The single-page fallback becomes the not-found handler here.
    return server;
}

void writeStartupLine() {
    // One write, unbuffered: the line must be out before the listener is opened, and a fatal
    // report that follows continues it.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kStartupLine.data(), kStartupLine.size());
}

}  // namespace frontserver::app
