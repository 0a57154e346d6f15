// Finishing a response in the server's writer: from the handler's headers and body to the
// head bytes and the pieces the connection sends.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "server/detail/server_writer.h"
#include "support.h"

namespace frontserver::bench {
namespace {

using server::detail::BodyDiscard;
using server::detail::ServerWriter;

// The same moment main.cpp's AssetTree stamps on every file it writes.
constexpr std::string_view kLastModified = "Wed, 01 Jan 2025 00:00:00 GMT";

// Runs both finishing steps and passes the output's address to DoNotOptimize so the built head and
// pieces are not optimised away; the result of beginFinish is dropped.
void finish(ServerWriter& w) {
    (void)w.beginFinish(false, false);
    w.completeFinish(BodyDiscard::NotNeeded);
    benchmark::DoNotOptimize(w.output().data());
}

void finishPingBench(benchmark::State& state) {
    const http::Request request = parseHead(heads::kPing);
    // One writer serves every iteration, each bracketed by reset(request) and release(), so allocs
    // reflects a reused writer rather than its construction.
    ServerWriter w;
    // Started after the request is parsed and the writer built, so neither counts toward allocs.
    AllocationMeter meter(state);
    for (auto _ : state) {
        w.reset(request);
        w.headers().set("Content-Type", "application/json; charset=utf-8");
        w.writeHeader(200);
        (void)w.write(R"({"message":"jyr"})");
        finish(w);
        w.release();
    }
}
BENCHMARK(finishPingBench);

void finishFileBench(benchmark::State& state) {
    const http::Request request = parseHead(heads::kFallback);
    // Relative to the working directory, which main sets to the temporary tree; the descriptor is
    // opened once and shared by every iteration's writeFile.
    const int fd = ::open("assets/dist/index.html", O_RDONLY | O_CLOEXEC);
    const auto file = std::make_shared<const http::FileDescriptor>(fd);
    ServerWriter w;
    AllocationMeter meter(state);
    for (auto _ : state) {
        w.reset(request);
        auto& headers = w.headers();
        headers.set("Last-Modified", kLastModified);
        headers.set("Content-Type", "text/html; charset=utf-8");
        headers.set("Accept-Ranges", "bytes");
        // 2048 is both the size AssetTree writes for index.html and the length handed to
        // writeFile, so the declared length and the file region agree.
        headers.set("Content-Length", "2048");
        w.writeHeader(200);
        (void)w.writeFile(file, 0, 2048);
        finish(w);
        w.release();
    }
}
BENCHMARK(finishFileBench);

void finishNotModifiedBench(benchmark::State& state) {
    const http::Request request = parseHead(heads::kNotModified);
    ServerWriter w;
    AllocationMeter meter(state);
    for (auto _ : state) {
        w.reset(request);
        w.headers().set("Last-Modified", kLastModified);
        // A 304 with no body: only Last-Modified is set before finishing.
        w.writeHeader(304);
        finish(w);
        w.release();
    }
}
BENCHMARK(finishNotModifiedBench);

void finishNotFoundBench(benchmark::State& state) {
    const http::Request request = parseHead(heads::kMissing);
    ServerWriter w;
    AllocationMeter meter(state);
    for (auto _ : state) {
        w.reset(request);
        w.headers().set("Content-Type", "text/plain; charset=utf-8");
        w.headers().set("X-Content-Type-Options", "nosniff");
        w.writeHeader(404);
        (void)w.write("404 page not found\n");
        finish(w);
        w.release();
    }
}
BENCHMARK(finishNotFoundBench);

// A body written in many small pieces without a length: the chunked coding.
void finishChunkedBench(benchmark::State& state) {
    const http::Request request = parseHead(heads::kPing);
    const std::string piece(100, 'x');
    ServerWriter w;
    AllocationMeter meter(state);
    for (auto _ : state) {
        w.reset(request);
        // No headers and no writeHeader call: 50 writes of 100 bytes give 5000 body bytes with no
        // length declared.
        for (int i = 0; i < 50; ++i) (void)w.write(piece);
        finish(w);
        w.release();
    }
}
BENCHMARK(finishChunkedBench);

}  // namespace
}  // namespace frontserver::bench
