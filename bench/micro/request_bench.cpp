// A whole request as the connection serves it, minus the socket: parse the head, run the
// router, finish the response in the server's writer.

#include <benchmark/benchmark.h>

#include "app/startup.h"
#include "server/detail/request_parser.h"
#include "server/detail/server_writer.h"
#include "support.h"

namespace frontserver::bench {
namespace {

using server::detail::BodyDiscard;
using server::detail::RequestParser;
using server::detail::ServerWriter;

// The router is a function-local static, built on the first call and shared by every registered
// case.
void requestBench(benchmark::State& state, std::string_view head, int expectedStatus) {
    static const router::Router router = app::buildRouter();
    RequestParser parser;
    http::Request request;
    ServerWriter w;
    // One request's whole path: start and feed the parser, give it a peer, reset the writer,
    // route, finish, release; false means the head failed or the status differs.
    auto serve = [&] {
        parser.start(request, false);
        if (parser.feed(head).status != RequestParser::Status::Done) return false;
        request.peerIp = "127.0.0.1";
        w.reset(request);
        router.serveRequest(w, request);
        (void)w.beginFinish(false, false);
        w.completeFinish(BodyDiscard::NotNeeded);
        benchmark::DoNotOptimize(w.output().data());
        // Read before release() ends the response.
        const bool ok = w.status() == expectedStatus;
        w.release();
        return ok;
    };
    // One untimed run checks the answer; inside the loop the result of serve() is ignored.
    if (!serve()) {
        state.SkipWithError("unexpected answer");
        return;
    }
    AllocationMeter meter(state);
    for (auto _ : state) serve();
}

BENCHMARK_CAPTURE(requestBench, ping, heads::kPing, 200);
BENCHMARK_CAPTURE(requestBench, fallback, heads::kFallback, 200);
BENCHMARK_CAPTURE(requestBench, not_modified, heads::kNotModified, 304);
// bytes=0-99 asks for the first 100 bytes of the tree's app.js, hence 206.
BENCHMARK_CAPTURE(requestBench, range, heads::kRange, 206);
BENCHMARK_CAPTURE(requestBench, missing, heads::kMissing, 404);

}  // namespace
}  // namespace frontserver::bench
