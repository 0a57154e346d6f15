/*
 * Builds a text copy of a request's head for fault reports. It writes the request line, then the
 * Host, Transfer-Encoding and Connection lines taken from the parsed request's own fields, then
 * the remaining headers sorted by name. A last pass over the finished text replaces the values of
 * credential headers, working line by line.
 */
#include "router/detail/request_dump.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace frontserver::router::detail {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::array<std::string_view, 3> kRedacted = {"Authorization", "Proxy-Authorization",
                                                       "Cookie"};
// These names are left out of the sorted headers: Host and Transfer-Encoding are written from the
// request's own fields instead, and Trailer is not shown at all.
constexpr std::array<std::string_view, 3> kLeftOut = {"Host", "Transfer-Encoding", "Trailer"};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A header value on one line: line breaks become spaces, surrounding blanks go.
std::string oneLine(std::string_view value) {
    // Keeping each value on one line also means redact() sees exactly one header per line, because
    // it splits the dump on CR LF.
    std::string line(value);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    constexpr std::string_view kBlanks = " \t";
    auto first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    auto last = line.find_last_not_of(kBlanks);
    return line.substr(first, last - first + 1);
}

void appendRequestLine(std::string& out, const http::Request& request) {
    // An empty method is shown as GET; a request for /a over HTTP/1.1 gives "GET /a HTTP/1.1".
    out += request.method.empty() ? std::string_view("GET") : std::string_view(request.method);
    out += ' ';
    out += request.target;
    out += " HTTP/";
    out += std::to_string(request.versionMajor);
    out += '.';
    out += std::to_string(request.versionMinor);
    out += kLineEnd;
}

void appendOtherHeaders(std::string& out, const http::Request& request) {
    std::vector<const http::HeaderMap::Field*> fields;
    for (const auto& field : request.headers.fields()) {
        if (std::find(kLeftOut.begin(), kLeftOut.end(), field.name) == kLeftOut.end())
            fields.push_back(&field);
    }
    // Stable: the values of one name keep their order.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const auto* field : fields) {
        out += field->name;
        out += ": ";
        out += oneLine(field->value);
        out += kLineEnd;
    }
}

std::string redactLine(std::string_view line) {
    auto colon = line.find(':');
    // Lines without a colon, such as the final empty line, pass through unchanged; the request
    // line's part before a colon, as in "GET http", matches no listed name.
    if (colon == std::string_view::npos) return std::string(line);
    auto name = line.substr(0, colon);
    if (std::find(kRedacted.begin(), kRedacted.end(), name) == kRedacted.end())
        return std::string(line);
    return std::string(name) + ": *";
}

std::string redact(std::string_view dump) {
    std::string out;
    out.reserve(dump.size());
    while (true) {
        auto end = dump.find(kLineEnd);
        out += redactLine(dump.substr(0, end));
        // The loop stops at the piece after the last CR LF, which is empty for a dump: "A" CR LF
        // CR LF yields "A", CR LF, an empty line, CR LF and an empty end piece, so the input comes
        // back unchanged.
        if (end == std::string_view::npos) return out;
        out += kLineEnd;
        dump.remove_prefix(end + kLineEnd.size());
    }
}

}  // namespace

std::string dumpRequest(const http::Request& request) {
    std::string dump;
    appendRequestLine(dump, request);
    // An absolute-form target already names the host, so no Host line is added for it.
    const bool absoluteForm =
        startsWith(request.target, "http://") || startsWith(request.target, "https://");
    if (!absoluteForm && !request.host.empty()) {
        dump += "Host: ";
        dump += request.host;
        dump += kLineEnd;
    }
    if (request.chunked) {
        dump += "Transfer-Encoding: chunked";
        dump += kLineEnd;
    }
    if (request.wantsClose) {
        dump += "Connection: close";
        dump += kLineEnd;
    }
    appendOtherHeaders(dump, request);
    dump += kLineEnd;
    return redact(dump);
}

}  // namespace frontserver::router::detail
