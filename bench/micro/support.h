#pragma once

// Shared by the micro-benchmarks: an allocation meter, a writer that keeps nothing, and
// requests parsed from their wire text exactly as the server parses them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace frontserver::bench {

// Heap allocations made by this thread so far (operator new is replaced in main.cpp).
[[nodiscard]] std::uint64_t allocationCount();

// Reports the allocations made while it lives, per iteration, as the counter "allocs".
class AllocationMeter {
public:
    explicit AllocationMeter(benchmark::State& state) : state_(state), start_(allocationCount()) {}
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;
    ~AllocationMeter() {
        state_.counters["allocs"] = benchmark::Counter(
            static_cast<double>(allocationCount() - start_), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

// A server writer that records the status and the body length and drops the rest; file
// regions are released at once.
class NullWriter final : public http::ResponseWriter {
public:
    void reset() {
        headers_.clear();
        status_ = 0;
        bodyBytes_ = 0;
    }
    http::HeaderMap& headers() override { return headers_; }
    void writeHeader(int status) override {
        if (status_ == 0) status_ = status;
    }
    http::WriteResult write(std::string_view bytes) override {
        writeHeader(200);
        bodyBytes_ += bytes.size();
        return {bytes.size(), {}};
    }
    http::WriteResult writeFile(std::shared_ptr<const http::FileDescriptor>, std::uint64_t,
                                std::uint64_t length) override {
        writeHeader(200);
        bodyBytes_ += length;
        return {static_cast<std::size_t>(length), {}};
    }
    void flush() override { writeHeader(200); }

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] std::uint64_t bodyBytes() const { return bodyBytes_; }

private:
    http::HeaderMap headers_;
    int status_ = 0;
    std::uint64_t bodyBytes_ = 0;
};

// Request heads as clients send them.
namespace heads {
// What wrk sends: the request line and Host.
inline constexpr std::string_view kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:7341\r\n\r\n";
inline constexpr std::string_view kFallback =
    "GET /app/settings HTTP/1.1\r\nHost: 127.0.0.1:7341\r\n\r\n";
inline constexpr std::string_view kNotModified =
    "GET /small.css HTTP/1.1\r\nHost: 127.0.0.1:7341\r\n"
    "If-Modified-Since: Wed, 01 Jan 2025 00:00:00 GMT\r\n\r\n";
inline constexpr std::string_view kRange =
    "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:7341\r\nRange: bytes=0-99\r\n\r\n";
inline constexpr std::string_view kMissing =
    "GET /missing.js HTTP/1.1\r\nHost: 127.0.0.1:7341\r\n\r\n";
inline constexpr std::string_view kDeep =
    "GET /static/js/pages/app/settings/chunk.5f1c9a.js HTTP/1.1\r\nHost: 127.0.0.1:7341\r\n\r\n";
// What a browser sends for a client-side route.
inline constexpr std::string_view kBrowser =
    "GET /app/settings?tab=profile HTTP/1.1\r\n"
    "Host: app.example.com\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
    "image/apng,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Referer: https://app.example.com/app\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\n"
    "Cookie: vyl-sys=MTcwMDAwMDAwMHxEdi1CQkFFQ180SUFBUkFCRUFBQUJQX0NBQUE9fKxR1wQ; theme=dark\r\n"
    "\r\n";
}  // namespace heads

// The request the server parses from head, from a loopback peer. Throws when the head is not
// accepted.
[[nodiscard]] http::Request parseHead(std::string_view head);

}  // namespace frontserver::bench
