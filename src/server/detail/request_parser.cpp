#include "server/detail/request_parser.h"

#include <cstring>
#include <limits>
#include <optional>

#include "http/header_map.h"
#include "http/url.h"

namespace frontserver::server::detail {
namespace {

// Answers to a rejected head: the status line, exactly these two headers and a short body with
// no line end, and no Date or Content-Length. The connection is closed after them.
#define FS_ERROR_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
#define FS_ERROR_WITH_REASON(status, reason) \
    "HTTP/1.1 " status ": " reason FS_ERROR_HEADERS status ": " reason

constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large" FS_ERROR_HEADERS
    "431 Request Header Fields Too Large";
constexpr std::string_view kUnsupportedTransferEncoding =
    "HTTP/1.1 501 Not Implemented" FS_ERROR_HEADERS "Unsupported transfer encoding";
constexpr std::string_view kVersionNotSupported =
    FS_ERROR_WITH_REASON("505 HTTP Version Not Supported", "unsupported protocol version");
constexpr std::string_view kMissingHost =
    FS_ERROR_WITH_REASON("400 Bad Request", "missing required Host header");
constexpr std::string_view kMalformedHost =
    FS_ERROR_WITH_REASON("400 Bad Request", "malformed Host header");
constexpr std::string_view kInvalidHeaderName =
    FS_ERROR_WITH_REASON("400 Bad Request", "invalid header name");
constexpr std::string_view kInvalidHeaderValue =
    FS_ERROR_WITH_REASON("400 Bad Request", "invalid header value");
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request" FS_ERROR_HEADERS "400 Bad Request";

#undef FS_ERROR_WITH_REASON
#undef FS_ERROR_HEADERS

// RFC 7230 section 3.2.6: tchar.
constexpr bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 &&
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The bytes a Host value may hold: letters, digits and the punctuation of reg-name, IP
// literals and the port (RFC 3986 section 3.2.2).
bool isValidHost(std::string_view host) {
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!$%&'()*+,-.:;=[]_~").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

// RFC 7230 section 3.2: field-content holds no control byte but the tab.
bool isValidHeaderValue(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool isAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimAscii(std::string_view s) {
    while (!s.empty() && isAsciiBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

struct Version {
    int major;
    int minor;
};

// "HTTP/" DIGIT "." DIGIT (RFC 7230 section 2.6).
std::optional<Version> parseVersion(std::string_view text) {
    if (text == "HTTP/1.1") return Version{1, 1};
    if (text == "HTTP/1.0") return Version{1, 0};
    if (text.size() != 8 || text.substr(0, 5) != "HTTP/" || text[6] != '.') return std::nullopt;
    const char major = text[5], minor = text[7];
    if (major < '0' || major > '9' || minor < '0' || minor > '9') return std::nullopt;
    return Version{major - '0', minor - '0'};
}

// A decimal length without sign; nullopt when malformed or beyond a signed 64-bit count.
std::optional<std::int64_t> parseContentLength(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<std::int64_t>(value);
}

// What the checks after the head need to know of its fields, gathered in one pass.
struct HeadFacts {
    int hosts = 0;
    const std::string* host = nullptr;
    int transferEncodings = 0;
    const std::string* transferEncoding = nullptr;
    int contentLengths = 0;
    const std::string* contentLength = nullptr;
    bool contentLengthsDiffer = false;
};

HeadFacts gatherFacts(const http::HeaderMap& headers) {
    HeadFacts facts;
    for (const auto& field : headers.fields()) {
        if (equalsIgnoringCase(field.name, "Host")) {
            if (facts.hosts++ == 0) facts.host = &field.value;
        } else if (equalsIgnoringCase(field.name, "Transfer-Encoding")) {
            if (facts.transferEncodings++ == 0) facts.transferEncoding = &field.value;
        } else if (equalsIgnoringCase(field.name, "Content-Length")) {
            if (facts.contentLengths++ == 0) {
                facts.contentLength = &field.value;
            } else if (trimAscii(field.value) != trimAscii(*facts.contentLength)) {
                facts.contentLengthsDiffer = true;
            }
        }
    }
    return facts;
}

// The opening of an HTTP/2 connection with prior knowledge (RFC 7540 section 3.5) read as an
// HTTP/1 request line.
bool isHttp2Preface(const http::Request& r) {
    return r.method == "PRI" && r.path == "*" && r.versionMajor == 2 && r.versionMinor == 0 &&
           r.headers.empty();
}

bool connectionListsToken(const http::HeaderMap& headers, std::string_view token) {
    for (const auto& field : headers.fields()) {
        if (equalsIgnoringCase(field.name, "Connection") &&
            http::headerListsToken(field.value, token))
            return true;
    }
    return false;
}

}  // namespace

std::string_view errorAnswer(HeadError error) {
    switch (error) {
        case HeadError::TooLarge:
            return kTooLarge;
        case HeadError::UnsupportedTransferEncoding:
            return kUnsupportedTransferEncoding;
        case HeadError::VersionNotSupported:
            return kVersionNotSupported;
        case HeadError::MissingHost:
            return kMissingHost;
        case HeadError::MalformedHost:
            return kMalformedHost;
        case HeadError::InvalidHeaderName:
            return kInvalidHeaderName;
        case HeadError::InvalidHeaderValue:
            return kInvalidHeaderValue;
        case HeadError::BadRequest:
            return kBadRequest;
        case HeadError::None:
        case HeadError::NoRequest:
            return {};
    }
    return {};
}

void RequestParser::start(http::Request& request, bool afterPost) {
    request_ = &request;
    request.method.clear();
    request.target.clear();
    request.path.clear();
    request.rawQuery.clear();
    request.hasQueryMark = false;
    request.scheme.clear();
    request.authority.clear();
    request.versionMajor = 1;
    request.versionMinor = 1;
    request.headers.clear();
    request.host.clear();
    request.contentLength = 0;
    request.chunked = false;
    request.wantsClose = false;
    partialLine_.clear();
    headBytes_ = 0;
    skippableBytes_ = afterPost ? 4 : 0;
    inRequestLine_ = true;
    sawRequestByte_ = false;
    status_ = Status::NeedMore;
    error_ = HeadError::None;
}

RequestParser::Progress RequestParser::feed(std::string_view data) {
    std::size_t pos = 0;
    while (status_ == Status::NeedMore && pos < data.size()) {
        if (skippableBytes_ > 0 && partialLine_.empty() && !sawRequestByte_) {
            if (data[pos] == '\r' || data[pos] == '\n') {
                --skippableBytes_;
                ++headBytes_;
                ++pos;
                continue;
            }
            skippableBytes_ = 0;
        }
        sawRequestByte_ = true;
        const char* begin = data.data() + pos;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', data.size() - pos));
        const std::size_t take =
            newline ? static_cast<std::size_t>(newline - begin) + 1 : data.size() - pos;
        if (headBytes_ + take > kHeadLimitBytes) {
            fail(HeadError::TooLarge);
            return {status_, pos};
        }
        headBytes_ += take;
        pos += take;
        if (!newline) {
            partialLine_.append(begin, take);
            break;
        }
        std::string_view line(begin, take - 1);
        if (!partialLine_.empty()) {
            partialLine_.append(line);
            line = partialLine_;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        processLine(line);
        partialLine_.clear();
        // The request keeps what it needs of the head; a long line's buffer would otherwise
        // stay for as long as the request lasts.
        if (status_ != Status::NeedMore) releaseMemory();
    }
    return {status_, pos};
}

void RequestParser::endOfInput() {
    if (status_ != Status::NeedMore) return;
    // Only the tolerated CR LF bytes of an old client, or nothing at all: no request began.
    fail(sawRequestByte_ ? HeadError::BadRequest : HeadError::NoRequest);
}

void RequestParser::releaseMemory() {
    if (partialLine_.capacity() > 256) std::string().swap(partialLine_);
}

void RequestParser::fail(HeadError error) {
    status_ = Status::Failed;
    error_ = error;
}

void RequestParser::processLine(std::string_view line) {
    if (inRequestLine_) {
        inRequestLine_ = false;
        if (!parseRequestLine(line)) fail(HeadError::BadRequest);
        return;
    }
    if (line.empty()) return finishHead();
    if (request_->headers.size() == kMaxHeaderFields) return fail(HeadError::TooLarge);
    if (!parseHeaderLine(line)) fail(HeadError::BadRequest);
}

// method SP request-target SP HTTP-version (RFC 7230 section 3.1.1).
bool RequestParser::parseRequestLine(std::string_view line) {
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return false;
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto version = parseVersion(line.substr(secondSpace + 1));
    if (!version || !isToken(method)) return false;
    auto parsed = http::parseRequestTarget(target, method == "CONNECT");
    if (!parsed) return false;

    http::Request& r = *request_;
    r.method.assign(method);
    r.target.assign(target);
    r.path = std::move(parsed->path);
    r.rawQuery = std::move(parsed->rawQuery);
    r.hasQueryMark = parsed->hasQueryMark;
    r.scheme = std::move(parsed->scheme);
    r.authority = std::move(parsed->authority);
    r.versionMajor = version->major;
    r.versionMinor = version->minor;
    return true;
}

bool RequestParser::parseHeaderLine(std::string_view line) {
    // A line that begins with a blank would continue the previous field (obs-fold), which
    // RFC 7230 section 3.2.4 lets a server reject.
    if (line.front() == ' ' || line.front() == '\t') return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request_->headers.add(line.substr(0, colon), trimAscii(line.substr(colon + 1)));
    return true;
}

void RequestParser::finishHead() {
    const HeadError error = checkHead();
    if (error != HeadError::None) return fail(error);
    status_ = Status::Done;
}

HeadError RequestParser::checkHead() {
    http::Request& r = *request_;
    HeadFacts facts = gatherFacts(r.headers);
    if (facts.hosts > 1) return HeadError::BadRequest;

    // RFC 7230 section 3.3.3: only "chunked", alone, is understood; HTTP/1.0 has no transfer
    // codings, so there the header is dropped unread. Accepting anything looser invites request
    // smuggling through a proxy that reads the framing differently.
    const bool hasTransferEncoding = facts.transferEncodings > 0;
    if (hasTransferEncoding && r.atLeast(1, 1)) {
        if (facts.transferEncodings != 1 ||
            !equalsIgnoringCase(trimAscii(*facts.transferEncoding), "chunked"))
            return HeadError::UnsupportedTransferEncoding;
        r.chunked = true;
    }
    std::optional<std::int64_t> length;
    if (!r.chunked && facts.contentLengths > 0) {
        if (facts.contentLengthsDiffer) return HeadError::BadRequest;
        // An empty value is no number either: reading it as "no body" would let a proxy that
        // refuses or repairs it frame the request differently.
        length = parseContentLength(trimAscii(*facts.contentLength));
        if (!length) return HeadError::BadRequest;
    }
    // A proxy in front may have found the end of a body that carries both framings by its
    // length (RFC 9112 section 6.1): the chunks decide here, and the connection ends after the
    // answer, since what follows them need not be the request the proxy sent next.
    const bool ambiguousFraming = r.chunked && facts.contentLengths > 0;
    // Only the bare request line opens HTTP/2; judged on the head as sent, before the framing
    // headers are taken out below.
    const bool preface = isHttp2Preface(r);
    // Fields are read through facts up to here: the removals below move them.
    const std::size_t fieldCount = r.headers.size();
    if (hasTransferEncoding) r.headers.remove("Transfer-Encoding");
    if (r.chunked) {
        // The chunked framing overrides a length (RFC 7230 section 3.3.3, rule 3).
        r.contentLength = -1;
        r.headers.remove("Content-Length");
    } else if (length) {
        r.contentLength = *length;
    }
    if (r.headers.size() != fieldCount) facts = gatherFacts(r.headers);
    if (r.versionMajor != 1 && !preface) return HeadError::VersionNotSupported;
    if (r.atLeast(1, 1) && facts.hosts == 0 && !preface && r.method != "CONNECT")
        return HeadError::MissingHost;
    if (facts.hosts == 1 && !isValidHost(*facts.host)) return HeadError::MalformedHost;
    for (const auto& field : r.headers.fields()) {
        if (!isToken(field.name)) return HeadError::InvalidHeaderName;
    }
    for (const auto& field : r.headers.fields()) {
        if (!isValidHeaderValue(field.value)) return HeadError::InvalidHeaderValue;
    }

    r.host = r.authority.empty() && facts.host ? *facts.host : r.authority;
    const bool closes = connectionListsToken(r.headers, "close");
    r.wantsClose = r.versionMajor == 1 && r.versionMinor == 0
                       ? closes || !connectionListsToken(r.headers, "keep-alive")
                       : closes || ambiguousFraming;
    if (preface) {
        // Nothing after the preface can be read as HTTP/1, so the connection ends after the
        // answer.
        r.contentLength = -1;
        r.wantsClose = true;
    }
    return HeadError::None;
}

}  // namespace frontserver::server::detail
