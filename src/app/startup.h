#pragma once

#include <string_view>

#include "router/router.h"

namespace frontserver::app {

constexpr std::string_view kListenAddress = ":7341";
constexpr std::string_view kStartupLine = "listen and serve on :7341";

// Run first in main, before anything opens a descriptor or writes. A log reader that went away
// then fails writes with EPIPE instead of ending the process with SIGPIPE. A standard stream the
// process was started without (as with "2>&-") is opened on /dev/null: otherwise the first
// descriptor the server opens would take its number and receive what is written to the stream.
// Ends the process with a fatal report when /dev/null cannot be opened.
void prepareStandardStreams();

// Sets the process-wide router settings (release mode, the request log discarded) and builds
// the router the executable serves with: RequestLogger, FaultRecovery and the session layer as
// middleware, GET /ping to pingHandler, and the single-page fallback for everything else.
// Throws Fault when a chain cannot be built.
[[nodiscard]] router::Router buildRouter();

// Writes kStartupLine to standard error in one write, with no line end.
void writeStartupLine();

}  // namespace frontserver::app
