#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/header_map.h"

namespace frontserver::http {

// One request as the server parsed its head. Handlers only read it.
struct Request {
    std::string method;
    // The request-target exactly as sent on the request line.
    std::string target;
    // The path of the target with percent-escapes decoded ("*" for the asterisk form; for the
    // authority form of CONNECT, empty).
    std::string path;
    // The text behind the first "?" of the target, without the "?"; empty when there is none.
    std::string rawQuery;
    // Whether the target holds a "?" (also when the query behind it is empty).
    bool hasQueryMark = false;
    // Set only for a target in absolute form ("http://host/path").
    std::string scheme;
    std::string authority;

    int versionMajor = 1;
    int versionMinor = 1;
    HeaderMap headers;
    // The Host header's value, or the authority of an absolute-form target.
    std::string host;

    // The connection's peer.
    std::string peerIp;
    std::uint16_t peerPort = 0;

    // The declared body: a length (-1 when none is declared and the body is not chunked).
    std::int64_t contentLength = 0;
    bool chunked = false;
    // The connection ends after the answer: "Connection: close" on HTTP/1.1, HTTP/1.0 without
    // keep-alive, or a head the server will not read past (a body framed both by length and by
    // chunks, the HTTP/2 preface).
    bool wantsClose = false;

    [[nodiscard]] bool atLeast(int major, int minor) const {
        return versionMajor > major || (versionMajor == major && versionMinor >= minor);
    }
    [[nodiscard]] bool isHead() const { return method == "HEAD"; }
};

}  // namespace frontserver::http
