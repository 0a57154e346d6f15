// Runs the micro-benchmarks from a temporary directory that holds an assets/dist/ tree like
// the load benchmark's, and counts heap allocations for the "allocs" counters.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "server/detail/request_parser.h"
#include "support.h"

namespace {

// One counter shared by both replaced operator new forms; relaxed ordering suffices because only
// the total is read.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// GCC pairs the inlined std::free with the library's operator new and warns; both halves are
// replaced here, malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is passed to malloc as one byte, since malloc(0) may return null, which
    // here would throw.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto alignment = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment: 10 bytes at 64 round to (10
    // + 63) / 64 * 64 = 64, and 0 becomes one alignment.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
    throw std::bad_alloc();
}
// Every delete form goes to free, since both new forms take memory from malloc or aligned_alloc;
// size and alignment are ignored.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace frontserver::bench {

std::uint64_t allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

http::Request parseHead(std::string_view head) {
    http::Request request;
    server::detail::RequestParser parser;
    parser.start(request, false);
    const auto progress = parser.feed(head);
    // A head the parser does not finish in one feed, incomplete or rejected, throws with the head
    // text in the message.
    if (progress.status != server::detail::RequestParser::Status::Done)
        throw std::runtime_error("head not accepted: " + std::string(head));
    request.peerIp = "127.0.0.1";
    request.peerPort = 50000;
    return request;
}

namespace {

// The load benchmark's tree: same names and sizes, every file dated 2025-01-01 00:00:00 UTC.
class AssetTree {
public:
    AssetTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "frontserver-micro-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in pattern's buffer in place, so pattern then names the
        // created directory.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        const auto dist = root_ / "assets" / "dist";
        write(dist / "index.html", 2048, "<!DOCTYPE html>\n<html><head><title>app</title>");
        write(dist / "small.css", 4096, "body { margin: 0 }\n");
        write(dist / "app.js", 100 * 1024, "/* app.js */\n\"use strict\";\n");
        write(dist / "static/js/pages/app/settings/chunk.5f1c9a.js", 8192, "/* chunk */\n");
        // Benchmarks open files by relative path such as assets/dist/index.html, so the tree root
        // becomes the working directory.
        std::filesystem::current_path(root_);
    }
    ~AssetTree() {
        std::error_code ignored;  // a temporary directory left behind is harmless
        // Leaves the directory before removing it so the process is not left in a deleted working
        // directory.
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    AssetTree(const AssetTree&) = delete;
    AssetTree& operator=(const AssetTree&) = delete;

private:
    static void write(const std::filesystem::path& path, std::size_t size, std::string_view head) {
        std::filesystem::create_directories(path.parent_path());
        std::string bytes(head);
        while (bytes.size() < size) bytes += "// filler line for the benchmark tree\n";
        bytes.resize(size);
        // The temporary stream closes at the end of this statement, so no later write moves the
        // time set below.
        std::ofstream(path, std::ios::binary) << bytes;
        constexpr std::time_t kDated = 1735689600;  // Wed, 01 Jan 2025 00:00:00 GMT
        // Both access and modification times get the fixed date, the same one heads::kNotModified
        // sends in If-Modified-Since.
        const timespec times[2] = {{kDated, 0}, {kDated, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    std::filesystem::path root_;
};

}  // namespace
}  // namespace frontserver::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Built after the flags are checked, so a bad flag leaves no directory; it lives until main
    // returns, after Shutdown.
    const frontserver::bench::AssetTree tree;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
