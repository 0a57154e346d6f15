/*
 * Raw-socket HTTP client plus file and descriptor helpers for tests against a live server. Client
 * keeps the bytes of the last recv in pending_, those from pendingOffset_ on still unread;
 * readByte, takePending and closedByPeer all consume or refill that buffer, so bytes beyond one
 * response survive for the next read. readResponse parses the head with framingOf to decide how
 * much body to wait for, and every read runs against a deadline instead of blocking. The scoped
 * helpers undo their change in the destructor, and CaptureDescriptor flushes the standard log and
 * stdio at each step so output lands on the right side of the switch.
 */
#include "support/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "http/date.h"
#include "http/standard_log.h"

namespace frontserver::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when it builds the exception, so it must follow the failing call with nothing in
// between that could overwrite it.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// ASCII only and independent of locale: 'A' (65) becomes 'a' (97); every other byte, UTF-8
// included, passes unchanged.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What the head of a response says about the body behind it.
struct BodyFraming {
    bool none = false;
    bool chunked = false;
    std::optional<std::uint64_t> length;
};

BodyFraming framingOf(std::string_view head, bool headRequest) {
    BodyFraming framing;
    // "HTTP/1.1 200 OK": the code sits at bytes 9-11.
    int status = 0;
    // A head shorter than 12 bytes leaves status 0, which counts as having a body.
    if (head.size() >= 12) status = std::atoi(std::string(head.substr(9, 3)).c_str());
    // HEAD answers, 1xx, 204 and 304 carry no body, whatever the headers say.
    framing.none = headRequest || (status >= 100 && status < 200) || status == 204 || status == 304;

    // Starts at the end of the status line. At the head's final empty line start equals end, the
    // empty line has no colon, and pos lands two bytes before the end, so pos + 2 < size fails and
    // the loop stops.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        pos = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        // The length check plus the prefix compare make a whole-name match without case:
        // "content-length" has 14 bytes and matches, "Content-Length-X" does not.
        if (name.size() == 17 && startsWithIgnoringCase(name, "Transfer-Encoding")) {
            framing.chunked = startsWithIgnoringCase(value, "chunked");
        } else if (name.size() == 14 && startsWithIgnoringCase(name, "Content-Length")) {
            // A value that is not a number gives 0, an empty body.
            framing.length = std::strtoull(std::string(value).c_str(), nullptr, 10);
        }
    }
    return framing;
}

}  // namespace

Client::Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throwErrno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved before close, which may change it.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(err, std::generic_category(), "connect");
    }
    // TCP_NODELAY stops small writes from being held back until earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE, which would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A server that already closed is what several tests provoke; the reads that follow
        // show it, so the rest is simply not sent.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Client::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

std::optional<char> Client::readByte(Clock::time_point deadline) {
    if (pendingOffset_ == pending_.size()) {
        while (true) {
            // The remaining time is rounded up, so 0.4 ms left still polls for 1 ms instead of
            // giving up at once; after EINTR it is recomputed from the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buf[16384];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;  // end of input or reset
            // One recv may bring more than the current response; the rest waits in pending_ for
            // the next call.
            pending_.assign(buf, static_cast<std::size_t>(n));
            pendingOffset_ = 0;
            break;
        }
    }
    return pending_[pendingOffset_++];
}

std::string Client::takePending() {
    // Returns the unread rest and empties the buffer; readAll uses it to append a whole received
    // block at a time instead of byte by byte.
    std::string rest = pending_.substr(pendingOffset_);
    pending_.clear();
    pendingOffset_ = 0;
    return rest;
}

std::string Client::readResponse(bool headRequest, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string out;
    auto readLine = [&]() -> bool {
        while (true) {
            auto c = readByte(deadline);
            if (!c) return false;
            out.push_back(*c);
            if (*c == '\n') return true;
        }
    };
    auto readBytes = [&](std::uint64_t n) -> bool {
        for (; n > 0; --n) {
            auto c = readByte(deadline);
            if (!c) return false;
            out.push_back(*c);
        }
        return true;
    };

    // The head: lines up to the empty one.
    do {
        if (!readLine()) return out;
    } while (!(out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0));
    const BodyFraming framing = framingOf(out, headRequest);
    if (framing.none) return out;

    if (framing.chunked) {
        while (true) {
            const std::size_t lineStart = out.size();
            if (!readLine()) return out;
            // The size line is hex and parsing stops at a ';' extension or the CR: "1a\r\n" gives
            // 26, and 28 bytes are then read.
            const std::uint64_t size = std::strtoull(out.c_str() + lineStart, nullptr, 16);
            if (size == 0) break;
            if (!readBytes(size + 2)) return out;  // the data and its CRLF
        }
        // Trailer fields, then the empty line.
        while (true) {
            const std::size_t lineStart = out.size();
            if (!readLine()) return out;
            // Only a line that is exactly CRLF ends the trailer.
            if (out.size() - lineStart == 2 && out.compare(lineStart, 2, "\r\n") == 0) break;
        }
        return out;
    }
    if (framing.length) {
        readBytes(*framing.length);
        return out;
    }
    while (auto c = readByte(deadline)) out.push_back(*c);
    return out;
}

std::string Client::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string out;
    while (auto c = readByte(deadline)) {
        out.push_back(*c);
        out.append(takePending());
    }
    return out;
}

bool Client::closedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of input or a reset both mean the server has gone; any other error, or a timeout,
        // means no close was seen.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
        // Data still arriving: keep it for later reads and wait on for the close.
        pending_ = takePending();
        // takePending already reset the offset to 0, so the new bytes follow the unread rest.
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string roundTrip(std::uint16_t port, std::string_view request) {
    Client client(port);
    client.send(request);
    // The server then sees the end of input after the request and closes once it has answered,
    // so a keep-alive request needs no "Connection: close" to come back quickly.
    client.shutdownWrite();
    return client.readAll();
}

std::string maskDate(std::string_view response) {
    constexpr std::string_view kPrefix = "Date: ";
    std::string out;
    out.reserve(response.size());
    std::size_t lineStart = 0;
    while (lineStart < response.size()) {
        std::size_t lineEnd = response.find('\n', lineStart);
        // Each line keeps its '\n'; a last line without one runs to the end and fails the CRLF
        // test, so it is copied unchanged.
        lineEnd = lineEnd == std::string_view::npos ? response.size() : lineEnd + 1;
        const std::string_view line = response.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd;
        // The line must be exactly "Date: ", a date of the fixed width and CRLF; with a 29-byte
        // date that is 37 bytes, so a padded or short value stays unmasked.
        if (line.size() == kPrefix.size() + http::kHttpDateBytes + 2 &&
            line.substr(0, kPrefix.size()) == kPrefix && line.substr(line.size() - 2) == "\r\n") {
            const std::string_view value = line.substr(kPrefix.size(), http::kHttpDateBytes);
            // Only the canonical IMF-fixdate counts: a date that parses but would print
            // differently (another form, a wrong weekday) stays visible.
            auto t = http::parseHttpDate(value);
            if (t && http::formatHttpDate(*t) == value) {
                out.append(kPrefix).append("<date>\r\n");
                continue;
            }
        }
        out.append(line);
    }
    return out;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/frontserver-test-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then names the created
    // directory.
    if (::mkdtemp(pattern) == nullptr) throwErrno("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;  // a test that failed half-way may have left it in any state
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) throwErrno("fopen");
    const std::size_t written = std::fwrite(content.data(), 1, content.size(), f);
    // The file is closed whether or not fwrite wrote everything; a short write or a failed close
    // both throw.
    const bool closed = std::fclose(f) == 0;
    if (written != content.size() || !closed) throwErrno("fwrite");
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;  // the previous directory may be gone; nothing better to go to
    std::filesystem::current_path(previous_, ignored);
}

CaptureDescriptor::CaptureDescriptor(int fd) : fd_(fd) {
    char pattern[] = "/tmp/frontserver-capture-XXXXXX";
    const int file = ::mkstemp(pattern);
    if (file < 0) throwErrno("mkstemp");
    file_ = pattern;
    // What the standard log holds from before belongs to the previous descriptor.
    http::flushStandardLog();
    std::fflush(nullptr);
    // The original descriptor is duplicated first, so the destructor can point fd_ back at it.
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(file, fd_) < 0) {
        const int err = errno;
        ::close(file);
        throw std::system_error(err, std::generic_category(), "dup");
    }
    ::close(file);
}

CaptureDescriptor::~CaptureDescriptor() {
    http::flushStandardLog();
    std::fflush(nullptr);
    if (saved_ >= 0) {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    std::error_code ignored;  // a leftover file in /tmp is harmless
    std::filesystem::remove(file_, ignored);
}

std::string CaptureDescriptor::text() const {
    http::flushStandardLog();
    std::fflush(nullptr);
    std::string out;
    // Reads the file by name through a new stream, so text() can be called again and gives
    // everything captured so far; a file that cannot be opened gives an empty string.
    std::FILE* f = std::fopen(file_.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace frontserver::testing
