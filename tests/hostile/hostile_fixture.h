#pragma once

// The real server with the real start-up router in a temporary working directory, and what a
// test needs to show that after an onslaught the server is as it was: every descriptor closed,
// its memory given back, and ordinary clients served.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/startup.h"
#include "support/wire.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FRONTSERVER_SANITIZED_HEAP 1
// From the sanitizer runtime (GCC does not ship its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace frontserver::testing {

using namespace std::chrono_literals;

// Descriptors this process has open (the listing's own included, the same every time).
inline std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Resident memory from /proc/self/statm, after the allocator has handed back what it can.
inline std::size_t residentBytes() {
#ifndef FRONTSERVER_SANITIZED_HEAP
    ::malloc_trim(0);
#endif
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Bytes the program holds on the heap. A sanitizer's allocator keeps freed blocks in
// quarantine, so there resident memory says little and its own count is used instead.
inline std::size_t heapBytesInUse() {
#ifdef FRONTSERVER_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A file body whose every byte tells its offset apart from its neighbours'.
inline std::string patternBytes(std::size_t size, unsigned salt = 0) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 251 + salt * 7) & 0xff);
    return out;
}

// Makes close() reset the connection instead of ending it in order.
inline void resetOnClose(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

inline void shrinkReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Raises the soft limit on descriptors to the hard one; returns the limit now in force.
inline rlim_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

inline std::string headOf(std::string_view response) {
    const auto end = response.find("\r\n\r\n");
    return std::string(
        response.substr(0, end == std::string_view::npos ? response.size() : end + 4));
}

inline std::string bodyAfterHead(std::string_view response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(response.substr(end + 4));
}

class HostileTest : public ::testing::Test {
protected:
    static constexpr std::string_view kIndexHtml =
        "<!doctype html><title>spa</title><script src=/app.js></script>\n";
    static constexpr std::string_view kAppJs = "console.log('app');\n";
    static constexpr std::size_t kBigBytes = 10 * 1024 * 1024;
    // Worker threads of the server under test: more than one, so that connections are spread.
    static constexpr unsigned kWorkers = 4;

    HostileTest() : cwd_(dir_.path()) {
        dir_.write("assets/dist/index.html", kIndexHtml);
        dir_.write("assets/dist/app.js", kAppJs);
        dir_.write("assets/dist/big.bin", patternBytes(kBigBytes));
        dir_.write("secret.txt", "must never be served");
    }

    void SetUp() override {
        router_.emplace(app::buildRouter());
        server_.emplace([this](http::ResponseWriter& w,
                               const http::Request& r) { router_->serveRequest(w, r); },
                        kWorkers);
        // Every worker serves a few requests first, so that what each keeps for good (buffers,
        // tables built on first use) is part of the baseline.
        for (unsigned i = 0; i < 4 * kWorkers; ++i) expectOrdinaryClientsServed();
        baselineDescriptors_ = settledDescriptorCount();
        baselineResident_ = residentBytes();
        baselineHeap_ = heapBytesInUse();
    }

    [[nodiscard]] std::uint16_t port() const { return server_->port(); }

    [[nodiscard]] std::filesystem::path assetPath(std::string_view name) const {
        return dir_.path() / "assets/dist" / name;
    }

    // One request on a fresh connection, answered within a generous bound.
    std::string get(std::string_view target, std::chrono::milliseconds within = 2s) {
        Client client(port());
        client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: hostile\r\n\r\n");
        return client.readResponse(false, within);
    }

    // What a well-behaved client asks, and the exact bodies it must get back.
    void expectOrdinaryClientsServed() {
        const std::string app = get("/app.js");
        EXPECT_TRUE(app.starts_with("HTTP/1.1 200 OK\r\n")) << headOf(app);
        EXPECT_EQ(bodyAfterHead(app), kAppJs);
        const std::string route = get("/app/settings");
        EXPECT_TRUE(route.starts_with("HTTP/1.1 200 OK\r\n")) << headOf(route);
        EXPECT_EQ(bodyAfterHead(route), kIndexHtml);
        const std::string ping = get("/ping");
        EXPECT_EQ(bodyAfterHead(ping), R"({"message":"jyr"})");
        const std::string outside = get("/../secret.txt");
        EXPECT_EQ(outside.find("must never be served"), std::string::npos);
    }

    // The count once the server has closed its end of the connections just finished (each
    // event loop also opens a few descriptors of its own at its first connection).
    static std::size_t settledDescriptorCount() {
        std::size_t count = openDescriptors();
        for (int quiet = 0, rounds = 0; quiet < 20 && rounds < 500; ++rounds) {
            std::this_thread::sleep_for(10ms);
            const std::size_t now = openDescriptors();
            quiet = now == count ? quiet + 1 : 0;
            count = now;
        }
        return count;
    }

    // The server closes its side of finished connections on its own time: waits for that.
    void expectDescriptorsBackToBaseline() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::size_t open = openDescriptors();
        while (open > baselineDescriptors_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            open = openDescriptors();
        }
        EXPECT_LE(open, baselineDescriptors_) << "descriptors left open";
    }

    // The server may keep a little for reuse, never what the clients made it hold. Resident
    // memory gets a wide margin: the allocator keeps the free top of each thread's arena
    // mapped, trimmed or not.
    void expectMemoryBackNearBaseline() {
        constexpr std::size_t kHeapSlack = 4 * 1024 * 1024;
        const std::size_t heap = heapBytesInUse();
        EXPECT_LE(heap, baselineHeap_ + kHeapSlack)
            << "heap grew from " << baselineHeap_ << " to " << heap << " bytes";
#ifndef FRONTSERVER_SANITIZED_HEAP
        constexpr std::size_t kResidentSlack = 128 * 1024 * 1024;
        const std::size_t resident = residentBytes();
        EXPECT_LE(resident, baselineResident_ + kResidentSlack)
            << "resident memory grew from " << baselineResident_ << " to " << resident << " bytes";
#endif
    }

    // After any scenario: nothing kept, and the next clients are served as ever.
    void expectServerRecovered() {
        expectDescriptorsBackToBaseline();
        expectMemoryBackNearBaseline();
        expectOrdinaryClientsServed();
    }

    std::size_t baselineDescriptors_ = 0;
    std::size_t baselineResident_ = 0;
    std::size_t baselineHeap_ = 0;

private:
    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    std::optional<router::Router> router_;
    std::optional<TestServer> server_;
};

}  // namespace frontserver::testing
