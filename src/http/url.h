#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace frontserver::http {

// Decodes %XX escapes; nullopt when a "%" is not followed by two hexadecimal digits.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text);

// Escapes text as a URL path: every byte but the letters, digits and - . _ ~ $ & + , / : ; = @
// becomes "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string escapePath(std::string_view path);

// Replaces & < > " ' by &amp; &lt; &gt; &#34; &#39;.
[[nodiscard]] std::string escapeHtml(std::string_view text);

// The parts of a request-target (RFC 7230 section 5.3).
struct RequestTarget {
    std::string path;  // decoded; empty for "http://host" and for the authority form
    std::string rawQuery;
    bool hasQueryMark = false;
    std::string scheme;     // absolute form only
    std::string authority;  // absolute and authority form only
};

// Parses the target of a request line: origin form ("/a?b"), absolute form
// ("http://host/a?b"), the asterisk form "*", and for CONNECT the authority form. nullopt for a
// target that cannot be parsed (an empty target, a control byte, a malformed escape in the
// path or the authority, a relative reference). The query is kept as sent; a "#" is an
// ordinary byte of the path, since a request-target has no fragment.
[[nodiscard]] std::optional<RequestTarget> parseRequestTarget(std::string_view target,
                                                              bool isConnect);

}  // namespace frontserver::http
