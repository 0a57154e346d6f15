/*
 * Runs the server process: prepares the standard streams, loads the mode from the environment,
 * builds the router and serves until server::run returns an error; every exit path goes through
 * exitWithFatalReport.
 */
#include <exception>
#include <string>

#include "app/fatal_error.h"
#include "app/startup.h"
#include "router/fault.h"
#include "router/settings.h"
#include "server/http_server.h"

using namespace frontserver;

namespace {

// Returns only by ending the process: serving ends only with an error.
[[noreturn]] void serve() {
    const router::Router routes = app::buildRouter();
    app::writeStartupLine();
    const std::string error = server::run(
        app::kListenAddress,
        [&routes](http::ResponseWriter& w, const http::Request& r) { routes.serveRequest(w, r); });
    app::exitWithFatalReport(error);
}

}  // namespace

int main() {
    app::prepareStandardStreams();
    if (auto error = router::loadModeFromEnvironment()) app::exitWithFatalReport(*error);
    try {
        serve();
    } catch (const Fault& fault) {
        // Fault must be caught before std::exception, its base class, or the stack it captured
        // where it was thrown would be lost.
        app::exitWithFatalReport(fault.what(), fault.callStack());
    } catch (const std::exception& failure) {
        app::exitWithFatalReport(failure.what());
    }
}
