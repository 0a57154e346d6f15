// One request through the system's own router (app::buildRouter: request logger, fault
// recovery, session layer, /ping and the single-page fallback) into a writer that keeps
// nothing. File answers open and stat their file, as every request must.

#include <benchmark/benchmark.h>

#include "app/startup.h"
#include "support.h"

namespace frontserver::bench {
namespace {

const router::Router& appRouter() {
    static const router::Router router = app::buildRouter();
    return router;
}

void dispatchBench(benchmark::State& state, std::string_view head, int expectedStatus) {
    const router::Router& router = appRouter();
    const http::Request request = parseHead(head);
    NullWriter w;
    router.serveRequest(w, request);
    if (w.status() != expectedStatus) {
        state.SkipWithError(("answered " + std::to_string(w.status())).c_str());
        return;
    }
    AllocationMeter meter(state);
    for (auto _ : state) {
        w.reset();
        router.serveRequest(w, request);
        benchmark::DoNotOptimize(w.bodyBytes());
    }
}

BENCHMARK_CAPTURE(dispatchBench, ping, heads::kPing, 200);
BENCHMARK_CAPTURE(dispatchBench, fallback, heads::kFallback, 200);
BENCHMARK_CAPTURE(dispatchBench, not_modified, heads::kNotModified, 304);
BENCHMARK_CAPTURE(dispatchBench, range, heads::kRange, 206);
BENCHMARK_CAPTURE(dispatchBench, missing, heads::kMissing, 404);
BENCHMARK_CAPTURE(dispatchBench, deep, heads::kDeep, 200);
BENCHMARK_CAPTURE(dispatchBench, browser_fallback, heads::kBrowser, 200);

}  // namespace
}  // namespace frontserver::bench
