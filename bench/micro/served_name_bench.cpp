// The single-page fallback's choice of the file to serve for a request target.

#include <benchmark/benchmark.h>

#include "app/static_fallback_handler.h"
#include "support.h"

namespace frontserver::bench {
namespace {

void chooseServedNameBench(benchmark::State& state, std::string_view target) {
    AllocationMeter meter(state);
    for (auto _ : state) {
        std::string name = app::chooseServedName(target);
        benchmark::DoNotOptimize(name);
    }
}

BENCHMARK_CAPTURE(chooseServedNameBench, client_route, "/app/settings");
BENCHMARK_CAPTURE(chooseServedNameBench, file, "/app.js");
BENCHMARK_CAPTURE(chooseServedNameBench, deep_file,
                  "/static/js/pages/app/settings/chunk.5f1c9a.js");
BENCHMARK_CAPTURE(chooseServedNameBench, dot_segments, "/static/./js/../js/app.js?v=3");

}  // namespace
}  // namespace frontserver::bench
