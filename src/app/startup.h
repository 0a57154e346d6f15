#pragma once

#include <string_view>

#include "router/router.h"

namespace frontserver::app {

constexpr std::string_view kListenAddress = ":7341";
constexpr std::string_view kStartupLine = "listen and serve on :7341";

// Sets the process-wide router settings (release mode, the request log discarded) and builds
// the router the executable serves with: RequestLogger, FaultRecovery and the session layer as
// middleware, GET /ping to pingHandler, and the single-page fallback for everything else.
// Throws Fault when a chain cannot be built.
[[nodiscard]] router::Router buildRouter();

// Writes kStartupLine to standard error in one write, with no line end.
void writeStartupLine();

}  // namespace frontserver::app
