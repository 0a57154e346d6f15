// Parsing a request head, as the connection does for every request.

#include <benchmark/benchmark.h>

#include "server/detail/request_parser.h"
#include "support.h"

namespace frontserver::bench {
namespace {

using server::detail::RequestParser;

// Parser and request are built once and start(request, false) prepares them for each iteration, so
// allocs counts what parsing one head costs.
void parseHeadBench(benchmark::State& state, std::string_view head) {
    RequestParser parser;
    http::Request request;
    AllocationMeter meter(state);
    for (auto _ : state) {
        parser.start(request, false);
        const auto progress = parser.feed(head);
        // An unaccepted head stops the run with an error instead of timing a failing parse.
        if (progress.status != RequestParser::Status::Done) {
            state.SkipWithError("the head was not accepted");
            break;
        }
        benchmark::DoNotOptimize(request);
    }
    // Throughput is iterations times head length; for wrk_ping each iteration adds 44 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

BENCHMARK_CAPTURE(parseHeadBench, wrk_ping, heads::kPing);
BENCHMARK_CAPTURE(parseHeadBench, if_modified_since, heads::kNotModified);
BENCHMARK_CAPTURE(parseHeadBench, browser, heads::kBrowser);

// The head arriving in two reads, cut inside a header line.
void parseSplitHeadBench(benchmark::State& state) {
    const std::string_view head = heads::kBrowser;
    const std::size_t cut = head.size() / 2;
    RequestParser parser;
    http::Request request;
    AllocationMeter meter(state);
    for (auto _ : state) {
        parser.start(request, false);
        (void)parser.feed(head.substr(0, cut));
        // The first half lacks the closing blank line, so only the second feed can report Done;
        // the first feed's status is not checked.
        if (parser.feed(head.substr(cut)).status != RequestParser::Status::Done) {
            state.SkipWithError("the head was not accepted");
            break;
        }
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(parseSplitHeadBench);

}  // namespace
}  // namespace frontserver::bench
