/*
 * Parses and escapes the URL parts of requests and pages. parseRequestTarget first rejects an
 * empty target or one with a control byte, then picks the form by its first bytes: "*", a leading
 * "/" (origin form), any other target of CONNECT (authority form), and otherwise an absolute URL
 * with scheme, "//" and authority. Every form with a path goes through splitPathAndQuery, which
 * keeps the query raw and decodes the path with percentDecode. escapePath and escapeHtml are
 * independent helpers for producing output.
 */
#include "http/url.h"

namespace frontserver::http {
namespace {

constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool keptInPath(char c) {
    return isAlnum(c) ||
           (c != 0 && std::string_view("-._~$&+,/:;=@").find(c) != std::string_view::npos);
}

bool hasValidEscapes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        // A "%" with fewer than two bytes after it, as in a trailing "%4", fails here; a valid
        // escape skips its two digits.
        if (s.size() - i < 3 || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
        i += 2;
    }
    return true;
}

bool hasControlByte(std::string_view s) {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
std::size_t schemeLength(std::string_view s) {
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return 0;
    std::size_t i = 1;
    while (i < s.size() && (isAlnum(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    return i < s.size() && s[i] == ':' ? i : 0;
}

// The path (decoded) and query of "path[?query]".
bool splitPathAndQuery(std::string_view rest, RequestTarget& out) {
    const std::size_t mark = rest.find('?');
    if (mark != std::string_view::npos) {
        out.hasQueryMark = true;
        out.rawQuery.assign(rest.substr(mark + 1));
        rest = rest.substr(0, mark);
    }
    // The query is left encoded; only the path before the first "?" is decoded.
    auto path = percentDecode(rest);
    if (!path) return false;
    out.path = std::move(*path);
    return true;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The bytes between escapes go over in runs; most paths have no escape at all.
    std::size_t i = 0;
    while (true) {
        const std::size_t escape = text.find('%', i);
        // When no "%" remains, escape is npos and substr clamps the huge count, so the whole tail
        // is appended before returning.
        out.append(text.substr(i, escape - i));
        if (escape == std::string_view::npos) return out;
        if (text.size() - escape < 3) return std::nullopt;
        const int hi = hexValue(text[escape + 1]);
        const int lo = hexValue(text[escape + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%2F" gives 2*16+15 = 47, a "/". Decoded bytes are not checked again for
        // control bytes.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i = escape + 3;
    }
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size() + path.size() / 4);
    for (char c : path) {
        if (keptInPath(c)) {
            out.push_back(c);
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out.push_back('%');
        // A space (0x20) becomes "%20", and byte 0xE9 becomes "%E9".
        out.push_back(kUpperHex[b >> 4]);
        out.push_back(kUpperHex[b & 0x0F]);
    }
    return out;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&#34;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::optional<RequestTarget> parseRequestTarget(std::string_view target, bool isConnect) {
    if (target.empty() || hasControlByte(target)) return std::nullopt;
    RequestTarget out;
    if (target == "*") {
        out.path = "*";
        return out;
    }
    // This is tested before isConnect, so a CONNECT target that starts with "/" is parsed as a
    // path.
    if (target.front() == '/') {
        if (!splitPathAndQuery(target, out)) return std::nullopt;
        return out;
    }
    // RFC 7230 section 5.3.3: CONNECT names only host and port.
    if (isConnect) {
        out.authority.assign(target);
        return out;
    }
    const std::size_t schemeLen = schemeLength(target);
    if (schemeLen == 0 || target.substr(schemeLen + 1, 2) != "//") return std::nullopt;
    out.scheme.assign(target.substr(0, schemeLen));
    std::string_view rest = target.substr(schemeLen + 3);
    // With no "/" or "?", the whole rest is the authority, and the path stays empty.
    const std::size_t authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    // The authority's escapes are only checked, and it is stored undecoded.
    if (!hasValidEscapes(authority)) return std::nullopt;
    out.authority.assign(authority);
    rest.remove_prefix(authority.size());
    if (!splitPathAndQuery(rest, out)) return std::nullopt;
    return out;
}

}  // namespace frontserver::http
