/*
 * Finds a named cookie by scanning every header whose name is "cookie" in any ASCII case. Each
 * value is split on ';' into trimmed name=value pairs; names compare exactly, and the first match
 * across all headers wins. Also checks that a name is made only of HTTP token characters.
 */
#include "session/detail/request_cookie.h"

#include <algorithm>

namespace frontserver::session::detail {

namespace {

constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::string_view> findInHeader(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        // A last pair without ';' runs to the end of the header, and remove_prefix is clamped so
        // the loop then stops.
        const auto end = std::min(header.find(';'), header.size());
        const std::string_view pair = trimBlanks(header.substr(0, end));
        header.remove_prefix(std::min(end + 1, header.size()));
        // Only the first '=' splits, so a value may itself contain '='. Pairs with no '=' are
        // skipped.
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || trimBlanks(pair.substr(0, equals)) != name)
            continue;
        std::string_view value = trimBlanks(pair.substr(equals + 1));
        // For example, b = "x" yields x. A lone '"' is kept, because it needs at least two
        // characters to strip.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

bool isCookieHeader(std::string_view name) {
    constexpr std::string_view kCookie = "cookie";
    return name.size() == kCookie.size() &&
           std::equal(name.begin(), name.end(), kCookie.begin(), [](char a, char b) {
               // Only the header's name is lowercased, since the constant is already lowercase.
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

bool isCookieName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

std::optional<std::string_view> findRequestCookie(const http::HeaderMap& headers,
                                                  std::string_view name) {
    for (const auto& field : headers.fields()) {
        if (!isCookieHeader(field.name)) continue;
        if (auto value = findInHeader(field.value, name)) return value;
    }
    return std::nullopt;
}

}  // namespace frontserver::session::detail
