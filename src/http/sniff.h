#pragma once

#include <string_view>

namespace frontserver::http {

constexpr std::size_t kSniffBytes = 512;

// The content type of bytes that came without one, by the WHATWG MIME Sniffing Standard's
// rules for a resource without a type: HTML and XML after leading whitespace, then the
// signatures of documents, byte-order marks ("text/plain", no charset), images, audio and
// video, fonts and archives; otherwise "text/plain; charset=utf-8", or
// "application/octet-stream" when a binary byte occurs. Only the first kSniffBytes bytes are
// looked at. Empty input is "text/plain; charset=utf-8".
[[nodiscard]] std::string_view sniffContentType(std::string_view data);

}  // namespace frontserver::http
