#include "router/trailing_slash_redirect.h"

#include "http/path.h"
#include "http/status.h"
#include "http/url.h"

namespace frontserver::router {

namespace {

constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";

// The prefix a trusted proxy announces, cleaned; empty when there is none. It is cleaned as a
// rooted path, so whatever the header holds, the result cannot make the redirect target start
// with "//" or a backslash and point a browser at another host.
std::string forwardedPrefix(const http::Request& request) {
    const std::string* value = request.headers.find("X-Forwarded-Prefix");
    if (value == nullptr || http::cleanPath(*value) == ".") return {};
    return http::cleanPath("/" + *value);
}

std::string directoryOf(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Cleans a URL that has no scheme and no host, leaving the query alone (as a redirect
// location relative to the request's new path).
std::string normalised(std::string target, std::string_view newPath) {
    if (target.empty() || target.front() != '/')
        target = directoryOf(newPath.empty() ? "/" : newPath) + target;
    std::string query;
    if (auto mark = target.find('?'); mark != std::string::npos) {
        query = target.substr(mark);
        target.resize(mark);
    }
    const bool finalSlash = !target.empty() && target.back() == '/';
    target = http::cleanPath(target);
    if (finalSlash && target.back() != '/') target += '/';
    return target + query;
}

// The Location header value carries ASCII only.
std::string hexEscapeNonAscii(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

}  // namespace

std::string trailingSlashRedirectPath(const http::Request& request, bool trustPrefix) {
    std::string path = request.path;
    if (trustPrefix) {
        if (auto prefix = forwardedPrefix(request); !prefix.empty()) path = prefix + "/" + path;
    }
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    } else {
        path += '/';
    }
    return path;
}

std::string trailingSlashRedirectTarget(const http::Request& request, std::string_view newPath) {
    const bool absoluteForm = !request.scheme.empty() || !request.authority.empty();
    std::string target;
    if (absoluteForm) target = request.scheme + "://" + request.authority;
    target += http::escapePath(newPath);
    if (request.hasQueryMark) {
        target += '?';
        target += request.rawQuery;
    }
    return absoluteForm ? target : normalised(std::move(target), newPath);
}

void answerTrailingSlashRedirect(RequestContext& c, bool trustPrefix) {
    const auto& request = c.request();
    auto& w = c.writer();
    const std::string target =
        trailingSlashRedirectTarget(request, trailingSlashRedirectPath(request, trustPrefix));
    const bool get = request.method == "GET";
    const int status = get ? 301 : 307;

    auto& headers = w.headerMap();
    const bool hadContentType = headers.has("Content-Type");
    headers.set("Location", hexEscapeNonAscii(target));
    if (!hadContentType && (get || request.method == "HEAD"))
        headers.set("Content-Type", kHtmlContentType);

    w.setStatus(status);
    if (get && !hadContentType) {
        std::string body = "<a href=\"" + http::escapeHtml(target) + "\">";
        body += http::reasonPhrase(status);
        body += "</a>.\n\n";
        // A body the server refuses changes nothing of the redirect itself.
        [[maybe_unused]] auto ignored = w.emitBytes(body);
    }
    w.sendHeaderNow();
}

}  // namespace frontserver::router
