/*
 * Provides one request handler for every server wire test, choosing its behaviour from the request
 * path alone. Numbers in the path are read by parseNumbers and give sizes, offsets or a status.
 * patternBytes makes bodies whose bytes depend on their offset, so a test can tell exactly which
 * slice arrived. A file body takes the file's location from the raw query string and the region
 * from the path. Any path not listed falls through to a plain-text 404.
 */
#pragma once

// The handler behind the server's wire tests: the request path picks what it writes, so each
// test names the behaviour it needs in its request line.

#include <fcntl.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/file_descriptor.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace frontserver::testing {

// n bytes of a repeating alphabet starting at offset, so that misplaced bytes show.
inline std::string patternBytes(std::size_t n, std::size_t offset = 0) {
    // Sized up front, so each byte is assigned in place with no reallocation.
    std::string out(n, '\0');
    // The offset lets consecutive writes continue one sequence: patternBytes(452, 2048) starts at
    // 2048 % 26 = 20, which is 'u', exactly where a 2048-byte run ended.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
    return out;
}

// Reads unsigned decimal numbers, each followed by any one separator character, and stops at the
// first text that is not a number: "1000,1500" gives {1000, 1500}, "6/10/3/2" gives {6, 10, 3, 2},
// and empty text gives an empty vector.
inline std::vector<std::uint64_t> parseNumbers(std::string_view text) {
    std::vector<std::uint64_t> out;
    while (!text.empty()) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // A non-digit, or a value too large for 64 bits, ends the list; the numbers already read
        // are kept.
        if (ec != std::errc()) break;
        out.push_back(n);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        // Exactly one character is skipped, so "1,,2" yields only {1}, because the second comma is
        // not a number.
        if (!text.empty()) text.remove_prefix(1);  // the separator
    }
    return out;
}

inline void serverTestHandler(http::ResponseWriter& w, const http::Request& r) {
    const std::string_view path = r.path;
    // Returns the rest of the path after a prefix; callers use it only after starts_with has
    // matched that prefix.
    auto after = [&](std::string_view prefix) { return path.substr(prefix.size()); };
    if (path == "/hello") {
        w.write("hello");
    } else if (path == "/json") {
        w.headers().set("Content-Type", "application/json; charset=utf-8");
        w.write(R"({"message":"jyr"})");
    } else if (path.starts_with("/writes/")) {
        // One write per number, of that many pattern bytes.
        std::size_t offset = 0;
        // Each number becomes its own write, and offset carries the pattern on, so
        // "/writes/1000,1500" sends 2500 contiguous pattern bytes in two calls.
        for (auto n : parseNumbers(after("/writes/"))) {
            w.write(patternBytes(n, offset));
            offset += n;
        }
    } else if (path == "/flush-first") {
        // The flush happens before any body byte is written, so the head is committed with no body
        // to go on.
        w.flush();
        w.write("late");
    } else if (path == "/flush-between") {
        w.write("ab");
        w.flush();
        w.write("cd");
    } else if (path.starts_with("/status/")) {
        // at(0) throws std::out_of_range when no number follows "/status/".
        w.writeHeader(static_cast<int>(parseNumbers(after("/status/")).at(0)));
        auto result = w.write("body");
        if (result.error) w.headers().set("X-Ignored", "set after the status");
    } else if (path == "/unsorted") {
        // add rather than set, so the two X-Alpha values are both kept, in this order, and the
        // names arrive unsorted.
        w.headers().add("X-Zeta", "1");
        w.headers().add("Content-Type", "text/plain");
        w.headers().add("X-Alpha", "2");
        w.headers().add("Cache-Control", "no-cache");
        w.headers().add("X-Alpha", "3");
        w.write("ok");
    } else if (path.starts_with("/declared/")) {
        // /declared/<Content-Length>/<bytes written>
        auto n = parseNumbers(after("/declared/"));
        // The declared length and the byte count written are independent, so the two can disagree
        // on purpose.
        w.headers().set("Content-Length", std::to_string(n.at(0)));
        w.write(patternBytes(n.at(1)));
    } else if (path == "/late-header") {
        w.write("a");
        w.headers().set("X-Late", "1");
    } else if (path == "/close-header") {
        w.headers().set("Connection", "close");
        w.write("ok");
    } else if (path == "/identity") {
        w.headers().set("Transfer-Encoding", "identity");
        w.write("abc");
    } else if (path == "/encoded") {
        w.headers().set("Content-Encoding", "gzip");
        w.write("xyz");
    } else if (path == "/date") {
        w.headers().set("Date", "handler's own");
        w.write("d");
    } else if (path.starts_with("/file/")) {
        // /file/<offset>/<length>?<path of the file>
        auto n = parseNumbers(after("/file/"));
        auto fd = std::make_shared<const http::FileDescriptor>(
            ::open(r.rawQuery.c_str(), O_RDONLY | O_CLOEXEC));
        if (!*fd) throw std::runtime_error("cannot open " + r.rawQuery);
        // An optional third and fourth number are memory writes before and after the file region:
        // "/file/6/10/3/2" sends "abc", file bytes 6 to 15, then "ab", 15 bytes in all.
        if (n.size() > 2) w.write(patternBytes(n.at(2)));
        w.writeFile(fd, n.at(0), n.at(1));
        if (n.size() > 3) w.write(patternBytes(n.at(3)));
    } else if (path == "/throw") {
        w.write("never sent");
        // The write is buffered before the throw, so the exception leaves the handler with body
        // bytes already pending.
        throw std::runtime_error("boom");
    } else if (path == "/echo") {
        std::string text;
        text += "method=" + r.method + "\n";
        text += "target=" + r.target + "\n";
        text += "path=" + r.path + "\n";
        text += "query=" + r.rawQuery + "\n";
        text += "host=" + r.host + "\n";
        text += "version=" + std::to_string(r.versionMajor) + "." + std::to_string(r.versionMinor) +
                "\n";
        text += "length=" + std::to_string(r.contentLength) + (r.chunked ? " chunked" : "") + "\n";
        // A positive peer port prints as the word "port", so the echo output does not change from
        // run to run.
        text += "peer=" + r.peerIp + (r.peerPort > 0 ? ":port" : ":0") + "\n";
        for (const auto& f : r.headers.fields()) text += f.name + ": " + f.value + "\n";
        w.headers().set("Content-Type", "text/plain");
        w.write(text);
    } else {
        w.headers().set("Content-Type", "text/plain; charset=utf-8");
        // The Content-Type is set before the status, which fixes the headers this 404 goes out
        // with.
        w.writeHeader(404);
        w.write("404 page not found\n");
    }
}

}  // namespace frontserver::testing
