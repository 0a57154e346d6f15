#pragma once

// The whole system as the executable serves it (the start-up router behind a real server, in a
// working directory with an assets/dist fixture), and the exact answers its tests expect.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "wire/files_fixture.h"

namespace frontserver::testing {

// One request on a connection of its own: the answer with its Date masked, and whether the
// server closed the connection after it.
struct Exchange {
    std::string answer;
    bool closed = false;
};

class SystemTest : public FilesWireTest {
protected:
    static constexpr std::string_view kLastModified =
        "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
    static constexpr std::string_view kProbeBody = "{\"message\":\"jyr\"}";

    // Sends raw bytes and reads one answer. A connection expected to close is watched until it
    // does (or the server's lingering time has passed); one expected to stay open must then
    // answer a probe.
    Exchange exchange(std::string_view raw, bool expectClose, bool head = false) {
        Client client(port());
        client.send(raw);
        Exchange out;
        out.answer = maskDate(client.readResponse(head));
        if (expectClose) {
            out.closed = client.closedByPeer(std::chrono::milliseconds(2000));
        } else {
            client.send("GET /ping HTTP/1.1\r\nHost: test\r\n\r\n");
            out.closed = maskDate(client.readResponse()) != probe();
        }
        return out;
    }

    // The probe's reply: status line version and an optional Connection line.
    static std::string probe(std::string_view version = "HTTP/1.1",
                             std::string_view connection = "") {
        return std::string(version) +
               " 200 OK\r\n"
               "Content-Type: application/json; charset=utf-8\r\n"
               "Date: <date>\r\n"
               "Content-Length: 17\r\n" +
               std::string(connection) + "\r\n" + std::string(kProbeBody);
    }

    // The index page as the fallback serves it; without its body for HEAD.
    static std::string indexPage(std::string_view version = "HTTP/1.1",
                                 std::string_view connection = "", bool head = false) {
        return std::string(version) +
               " 200 OK\r\n"
               "Accept-Ranges: bytes\r\n"
               "Content-Length: " +
               std::to_string(kIndexHtml.size()) +
               "\r\n"
               "Content-Type: text/html; charset=utf-8\r\n" +
               std::string(kLastModified) + "Date: <date>\r\n" + std::string(connection) + "\r\n" +
               (head ? std::string() : std::string(kIndexHtml));
    }

    // The responder's plain-text "404 page not found" answer.
    static std::string notFound(std::string_view version = "HTTP/1.1",
                                std::string_view connection = "") {
        return std::string(version) +
               " 404 Not Found\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n"
               "X-Content-Type-Options: nosniff\r\n"
               "Date: <date>\r\n"
               "Content-Length: 19\r\n" +
               std::string(connection) +
               "\r\n"
               "404 page not found\n";
    }
};

// A request head: the request line, a Host header for HTTP/1.1, the given header lines.
inline std::string request(std::string_view method, std::string_view target,
                           std::string_view headers = "", std::string_view version = "HTTP/1.1") {
    std::string out(method);
    out += ' ';
    out += target;
    out += ' ';
    out += version;
    out += "\r\n";
    if (version == "HTTP/1.1") out += "Host: test\r\n";
    out += headers;
    out += "\r\n";
    return out;
}

// An HTTP/1.1 request with a body and its Content-Length.
inline std::string requestWithBody(std::string_view method, std::string_view target,
                                   std::string_view body) {
    return request(method, target, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           std::string(body);
}

// The payload of a chunked body, or an empty text when the framing is broken.
inline std::string dechunk(std::string_view body) {
    std::string out;
    while (true) {
        const auto lineEnd = body.find("\r\n");
        if (lineEnd == std::string_view::npos) return {};
        const std::string sizeText(body.substr(0, lineEnd));
        std::size_t parsed = 0;
        const std::size_t size = std::stoul(sizeText, &parsed, 16);
        if (parsed != sizeText.size()) return {};
        body.remove_prefix(lineEnd + 2);
        if (size == 0) return body == "\r\n" ? out : std::string();
        if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return {};
        out += body.substr(0, size);
        body.remove_prefix(size + 2);
    }
}

}  // namespace frontserver::testing
