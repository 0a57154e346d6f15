#pragma once

// A real server with the real start-up router, in a temporary working directory that holds an
// assets/dist fixture and, beside it, files that must never be served.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "support/wire.h"

namespace frontserver::testing {

class FilesWireTest : public ::testing::Test {
protected:
    static constexpr std::time_t kMtime = 1700000000;
    static constexpr std::string_view kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";
    static constexpr std::string_view kIndexHtml =
        "<!doctype html><title>spa</title><script type=module src=/app.js></script>\n";
    static constexpr std::string_view kAppJs = "let x = 1;";
    // Beside assets/dist: the working directory, and assets/ itself.
    static constexpr std::string_view kSecret = "TOP-SECRET-6f0c2b9e";
    static constexpr std::string_view kAssetsSecret = "ASSETS-SECRET-91d4e7a3";

    FilesWireTest() : cwd_(dir_.path()) {
        file("secret.txt", kSecret);
        file("secret.js", kSecret);
        file("assets/secret.txt", kAssetsSecret);
        file("assets/secret.js", kAssetsSecret);
        file("assets/dist/index.html", kIndexHtml);
        file("assets/dist/app.js", kAppJs);
    }

    void file(const std::string& relative, std::string_view content, std::time_t mtime = kMtime) {
        dir_.write(relative, content);
        touch(relative, mtime);
    }
    void directory(const std::string& relative, std::time_t mtime = kMtime) {
        std::filesystem::create_directories(dir_.path() / relative);
        touch(relative, mtime);
    }
    void touch(const std::string& relative, std::time_t mtime = kMtime) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() / relative).c_str(), times, 0), 0);
    }

    // Starts the server on first use, so that a test can change the process first.
    std::uint16_t port() {
        if (!server_) {
            router_.emplace(app::buildRouter());
            server_.emplace([this](http::ResponseWriter& w, const http::Request& r) {
                router_->serveRequest(w, r);
            });
        }
        return server_->port();
    }

    // One request on a connection of its own; the response with its Date masked.
    std::string send(std::string_view method, std::string_view target,
                     std::string_view headers = "") {
        Client client(port());
        std::string request(method);
        request += ' ';
        request += target;
        request += " HTTP/1.1\r\nHost: test\r\n";
        request += headers;
        request += "\r\n";
        client.send(request);
        return maskDate(client.readResponse(method == "HEAD"));
    }
    std::string get(std::string_view target, std::string_view headers = "") {
        return send("GET", target, headers);
    }

    TempDir dir_;
    ScopedWorkingDirectory cwd_;
    std::optional<router::Router> router_;
    std::optional<TestServer> server_;
};

// The status code of a raw response, 0 when there is none.
inline int statusOf(std::string_view response) {
    if (response.size() < 12 || !response.starts_with("HTTP/1.")) return 0;
    return std::stoi(std::string(response.substr(9, 3)));
}

// The value of the first header named name (exact spelling), or nullopt.
inline std::optional<std::string> headerOf(std::string_view response, std::string_view name) {
    const auto headEnd = response.find("\r\n\r\n");
    std::string needle = "\r\n";
    needle += name;
    needle += ": ";
    const auto at = response.find(needle);
    if (at == std::string_view::npos || at > headEnd) return std::nullopt;
    const auto begin = at + needle.size();
    return std::string(response.substr(begin, response.find("\r\n", begin) - begin));
}

// What follows the head of a raw response.
inline std::string bodyOf(std::string_view response) {
    const auto headEnd = response.find("\r\n\r\n");
    return headEnd == std::string_view::npos ? std::string()
                                             : std::string(response.substr(headEnd + 4));
}

}  // namespace frontserver::testing
