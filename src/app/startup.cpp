#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/fatal_error.h"
#include "app/ping_handler.h"
#include "app/static_fallback_handler.h"
#include "router/fault.h"
#include "router/settings.h"
#include "session/cookie_session_store.h"
#include "session/session_auth_key.h"
#include "session/session_layer.h"

namespace frontserver::app {
namespace {

session::CookieSessionStore makeSessionStore() {
    auto key = session::loadSessionAuthKey();
    if (!key.key) throw Fault(key.error);
    return session::CookieSessionStore(*key.key);
}

// The store lives as long as the process: every chain built over it keeps a reference. It is
// made once, on the first build, from the setting as it stood then.
const session::CookieSessionStore& sessionStore() {
    static const session::CookieSessionStore store = makeSessionStore();
    return store;
}

bool isClosed(int fd) {
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

void openMissingStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isClosed(fd)) continue;
        // The descriptors below this one are open, so open() takes exactly this number. It
        // stays open for the life of the process.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) exitWithFatalReport("cannot open /dev/null for a closed standard stream");
    }
}

}  // namespace

void prepareStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
    openMissingStandardStreams();
}

router::Router buildRouter() {
    // Before the router exists, so that building it prints nothing.
    router::setMode(router::Mode::release);
    // Before the router exists: its RequestLogger keeps the writer current at its creation.
    router::setRequestLogWriter(router::discardingWriter());

    router::Router server = router::Router::makeDefault();
    // The client address is always the connection's peer; an empty list cannot be rejected.
    [[maybe_unused]] auto ignored = server.setTrustedProxies({});

    // Before any chain is built: a chain copies the middleware as they stand.
    server.addMiddleware({session::makeSessionLayer({"vyl-sys", "acc-log"}, sessionStore())});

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
