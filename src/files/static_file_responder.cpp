#include "files/static_file_responder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "files/detail/directory_listing.h"
#include "files/detail/multipart.h"
#include "files/detail/preconditions.h"
#include "files/detail/range_parser.h"
#include "http/date.h"
#include "http/file_descriptor.h"
#include "http/path.h"
#include "http/sniff.h"
#include "http/standard_log.h"
#include "http/system_calls.h"

namespace frontserver::files {

namespace {

using router::StatusTrackingWriter;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kIndexPage = "index.html";
constexpr std::string_view kIndexSuffix = "/index.html";

// An error answer: its status and its body, which is the message and a line end.
struct ErrorAnswer {
    int status;
    std::string_view body;
};
constexpr ErrorAnswer kInvalidPath{400, "invalid URL path\n"};
constexpr ErrorAnswer kForbidden{403, "403 Forbidden\n"};
constexpr ErrorAnswer kNotFound{404, "404 page not found\n"};
constexpr ErrorAnswer kInvalidRange{416, "invalid range\n"};
constexpr ErrorAnswer kNoOverlap{416, "invalid range: failed to overlap\n"};
constexpr ErrorAnswer kInternal{500, "500 Internal Server Error\n"};
constexpr ErrorAnswer kUnreadableDirectory{500, "Error reading directory\n"};

// An opened file or directory and its attributes, read from the descriptor itself so that
// both describe the same object even when the name is replaced in between.
struct OpenFile {
    http::FileDescriptor fd;
    struct stat info {};
};

void respondError(StatusTrackingWriter& w, const ErrorAnswer& error) {
    auto& headers = w.headerMap();
    headers.set("Content-Type", kPlainText);
    headers.set("X-Content-Type-Options", "nosniff");
    w.setStatus(error.status);
    // The server adds Content-Length from the body, and leaves the body out for HEAD.
    w.emitBytes(error.body);
}

// Answers without a body are sent at once, so that the pending status preset by the router
// is never what goes out for them.
void respondWithoutBody(StatusTrackingWriter& w, int status) {
    w.setStatus(status);
    w.sendHeaderNow();
}

// RFC 7232 section 4.1: a 304 carries no representation metadata of a body it does not send.
void respondNotModified(StatusTrackingWriter& w) {
    auto& headers = w.headerMap();
    headers.remove("Content-Type");
    headers.remove("Content-Length");
    respondWithoutBody(w, 304);
}

void respondPreconditionFailed(StatusTrackingWriter& w) {
    w.headerMap().remove("Content-Type");
    respondWithoutBody(w, 412);
}

void redirect(StatusTrackingWriter& w, const http::Request& req, std::string location) {
    if (!req.rawQuery.empty()) {
        location += '?';
        location += req.rawQuery;
    }
    w.headerMap().set("Location", location);
    respondWithoutBody(w, 301);
}

// ".." elements are refused whatever the name: the backslash separates elements too, since
// some clients and file systems treat it as a separator.
bool hasDotDotElement(std::string_view path) {
    // One pass: an element is ".." when it is two bytes long and both are dots.
    std::size_t length = 0;
    std::size_t dots = 0;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (length == 2 && dots == 2) return true;
            length = dots = 0;
            continue;
        }
        ++length;
        dots += c == '.';
    }
    return length == 2 && dots == 2;
}

std::string_view lastElement(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path that is opened for name. Its last element is cleaned as a rooted path of its own
// (so "." and ".." vanish instead of climbing into the directory part) before the two parts
// are joined and the whole is cleaned.
std::string servedPath(std::string_view name) {
    const std::string_view file = lastElement(name);
    if (file == "." || file == "..")
        return http::cleanPath(name.substr(0, name.size() - file.size()));
    return http::cleanPath(name);
}

enum class FailureKind { kMissing, kDenied, kOther };

FailureKind classify(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return FailureKind::kMissing;
        case EACCES:
        case EPERM:
            return FailureKind::kDenied;
        default:
            return FailureKind::kOther;
    }
}

// For an open failure that names no cause we can answer, the leading parts of the path tell
// whether it ran through something that is not a directory, which makes the file missing.
bool runsThroughNonDirectory(const std::string& path) {
    std::string part;
    part.reserve(path.size());
    std::size_t begin = 0;
    while (begin < path.size()) {
        const auto end = std::min(path.find('/', begin), path.size());
        if (end > begin) {
            part.assign(path, 0, end);
            struct stat info {};
            if (::stat(part.c_str(), &info) != 0) return false;
            if (!S_ISDIR(info.st_mode)) return true;
        }
        begin = end + 1;
    }
    return false;
}

// The answer for a not-found or access-denied failure; nullptr for any other.
const ErrorAnswer* classifiedAnswer(int error) {
    switch (classify(error)) {
        case FailureKind::kMissing:
            return &kNotFound;
        case FailureKind::kDenied:
            return &kForbidden;
        case FailureKind::kOther:
            break;
    }
    return nullptr;
}

const ErrorAnswer& openFailureAnswer(int error, const std::string& path) {
    if (const ErrorAnswer* answer = classifiedAnswer(error)) return *answer;
    return runsThroughNonDirectory(path) ? kNotFound : kInternal;
}

// Unlike a failed open, a failed fstat takes no walk: the path opened, so it exists.
const ErrorAnswer& attributeFailureAnswer(int error) {
    if (const ErrorAnswer* answer = classifiedAnswer(error)) return *answer;
    return kInternal;
}

// Opening a FIFO for reading waits for a writer, and a device may wait on its hardware: the
// open must not block the worker, so it never waits, and what it finds is judged afterwards.
// Regular files and directories ignore O_NONBLOCK once open. O_NOCTTY keeps a terminal from
// becoming the process's own.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Only regular files and directories are served; a FIFO, socket or device under the root is
// not content, and is answered as missing.
bool isServable(const struct stat& info) {
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// Opens path and reads its attributes; on failure returns the error answer for it.
const ErrorAnswer* openForServing(const std::string& path, OpenFile& file) {
    const int fd = http::sys::openAt(AT_FDCWD, path.c_str(), kOpenFlags);
    if (fd < 0) return &openFailureAnswer(errno, path);
    file.fd = http::FileDescriptor(fd);
    if (::fstat(fd, &file.info) != 0) return &attributeFailureAnswer(errno);
    if (!isServable(file.info)) return &kNotFound;
    return nullptr;
}

// A directory's own index.html takes its place when it opens and is a regular file; any
// failure leaves the directory in place, unreported.
bool adoptIndexPage(OpenFile& dir) {
    const int fd = http::sys::openAt(dir.fd.get(), kIndexPage.data(), kOpenFlags);
    if (fd < 0) return false;
    http::FileDescriptor index(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    dir.fd = std::move(index);
    dir.info = info;
    return true;
}

// The location of a directory reached without its trailing slash: its last element and "/",
// as the listing would link to it. The element is decoded and may hold any byte; escaped, none
// of them can end the header line, start a query, decode into another name, or (a backslash
// being a slash to browsers) turn the location into another host.
std::string directoryLocation(std::string_view decodedPath) {
    std::string last(decodedPath.empty() ? "." : lastElement(decodedPath));
    last += '/';
    return detail::relativeLink(last);
}

detail::ModificationTime modificationTime(const OpenFile& file) {
    return {file.info.st_mtim.tv_sec, file.info.st_mtim.tv_nsec};
}

void setLastModified(StatusTrackingWriter& w, detail::ModificationTime modified) {
    if (!modified.known) return;
    std::array<char, http::kHttpDateBytes> date{};
    http::formatHttpDate(modified.seconds, date.data());
    w.headerMap().set("Last-Modified", std::string_view(date.data(), date.size()));
}

// Formats a decimal number into buffer and returns the digits.
template <std::size_t N>
std::string_view decimal(std::array<char, N>& buffer, std::uint64_t value) {
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
}

void setContentLength(StatusTrackingWriter& w, std::uint64_t length) {
    std::array<char, 24> digits{};
    auto& headers = w.headerMap();
    headers.set("Accept-Ranges", "bytes");
    headers.set("Content-Length", decimal(digits, length));
}

void setContentRange(StatusTrackingWriter& w, const detail::ByteRange& range, std::uint64_t size) {
    std::array<char, 24> digits{};
    std::string value = "bytes ";
    value += decimal(digits, range.start);
    value += '-';
    value += decimal(digits, range.start + range.length - 1);
    value += '/';
    value += decimal(digits, size);
    w.headerMap().set("Content-Range", value);
}

void setUnsatisfiedContentRange(StatusTrackingWriter& w, std::uint64_t size) {
    std::array<char, 24> digits{};
    std::string value = "bytes */";
    value += decimal(digits, size);
    w.headerMap().set("Content-Range", value);
}

detail::ConditionalHeaders conditionalHeaders(const http::Request& req) {
    const auto& h = req.headers;
    return {h.get("If-Match"),      h.get("If-Unmodified-Since"),
            h.get("If-None-Match"), h.get("If-Modified-Since"),
            h.get("If-Range"),      h.get("Range")};
}

std::string_view sniff(const http::FileDescriptor& fd) {
    std::array<char, http::kSniffBytes> head{};
    // pread leaves the file position alone, so nothing has to move back to the start. A file
    // that cannot be read here is typed by what it gave; sending it then fails on its own.
    const ssize_t n = http::sys::readAt(fd.get(), head.data(), head.size(), 0);
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return http::sniffContentType(std::string_view(head.data(), got));
}

// Sets Content-Type unless the answer has one, and returns it. The view may point into the
// header map, so it must be copied before the map changes.
std::string_view ensureContentType(StatusTrackingWriter& w, const OpenFile& file,
                                   std::string_view baseName, const ContentTypes& types) {
    auto& headers = w.headerMap();
    if (const auto* present = headers.find("Content-Type")) return *present;
    std::string_view type;
    if (const auto dot = baseName.rfind('.'); dot != std::string_view::npos)
        type = types.lookup(baseName.substr(dot));
    if (type.empty()) type = sniff(file.fd);
    headers.set("Content-Type", type);
    return type;
}

// Hands length bytes of the file from offset to the writer; the descriptor lives as long as
// the writer needs it. HEAD and empty bodies only send the header.
void sendRegion(StatusTrackingWriter& w, const http::Request& req, http::FileDescriptor fd,
                std::uint64_t offset, std::uint64_t length) {
    if (req.isHead() || length == 0) return w.sendHeaderNow();
    w.emitFileRegion(std::make_shared<const http::FileDescriptor>(std::move(fd)), offset, length);
}

void sendWholeFile(StatusTrackingWriter& w, const http::Request& req, OpenFile file) {
    const auto size = static_cast<std::uint64_t>(file.info.st_size);
    setContentLength(w, size);
    w.setStatus(200);
    sendRegion(w, req, std::move(file.fd), 0, size);
}

void sendOneRange(StatusTrackingWriter& w, const http::Request& req, OpenFile file,
                  const detail::ByteRange& range) {
    setContentRange(w, range, static_cast<std::uint64_t>(file.info.st_size));
    setContentLength(w, range.length);
    w.setStatus(206);
    sendRegion(w, req, std::move(file.fd), range.start, range.length);
}

// RFC 7233 section 4.1: several ranges go out as multipart/byteranges. The part heads are
// small memory segments; each range is a region of the file, sent from it.
void sendMultipart(StatusTrackingWriter& w, const http::Request& req, OpenFile file,
                   const std::vector<detail::ByteRange>& ranges, std::string_view type) {
    const std::string partType(type);
    const auto plan = detail::planMultipart(ranges, static_cast<std::uint64_t>(file.info.st_size),
                                            partType, detail::makeBoundary());
    std::string contentType = "multipart/byteranges; boundary=";
    contentType += plan.boundary;
    w.headerMap().set("Content-Type", contentType);
    setContentLength(w, plan.contentLength);
    w.setStatus(206);
    if (req.isHead()) return w.sendHeaderNow();

    const auto shared = std::make_shared<const http::FileDescriptor>(std::move(file.fd));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        w.emitBytes(plan.partHeads[i]);
        w.emitFileRegion(shared, ranges[i].start, ranges[i].length);
    }
    w.emitBytes(plan.closing);
}

void serveListing(StatusTrackingWriter& w, const http::Request& req, const OpenFile& dir) {
    const auto modified = modificationTime(dir);
    if (detail::notModifiedSince(req.headers.get("If-Modified-Since"), req.method, modified))
        return respondWithoutBody(w, 304);
    setLastModified(w, modified);
    auto read = detail::readDirectory(dir.fd.get());
    if (read.error != 0) {
        http::logLine("http: error reading directory: " +
                      std::error_code(read.error, std::generic_category()).message());
        return respondError(w, kUnreadableDirectory);
    }
    w.headerMap().set("Content-Type", kHtml);
    // No status of its own: the listing goes out with the status pending on the writer.
    w.emitBytes(detail::renderListing(std::move(read.entries)));
}

void serveFile(StatusTrackingWriter& w, const http::Request& req, OpenFile file,
               std::string_view baseName, const ContentTypes& types) {
    const auto modified = modificationTime(file);
    setLastModified(w, modified);

    const auto precondition =
        detail::checkPreconditions(conditionalHeaders(req), req.method, modified);
    switch (precondition.outcome) {
        case detail::Precondition::kNotModified:
            return respondNotModified(w);
        case detail::Precondition::kFailed:
            return respondPreconditionFailed(w);
        case detail::Precondition::kPass:
            break;
    }

    const std::string_view type = ensureContentType(w, file, baseName, types);
    const auto size = static_cast<std::uint64_t>(file.info.st_size);
    const auto ranges = detail::parseRange(precondition.range, size);
    switch (ranges.outcome) {
        case detail::RangeOutcome::kInvalid:
            return respondError(w, kInvalidRange);
        case detail::RangeOutcome::kNoOverlap:
            setUnsatisfiedContentRange(w, size);
            return respondError(w, kNoOverlap);
        case detail::RangeOutcome::kWholeFile:
            return sendWholeFile(w, req, std::move(file));
        case detail::RangeOutcome::kRanges:
            break;
    }
    if (ranges.ranges.size() == 1) return sendOneRange(w, req, std::move(file), ranges.ranges[0]);
    sendMultipart(w, req, std::move(file), ranges.ranges, type);
}

}  // namespace

void StaticFileResponder::serve(StatusTrackingWriter& w, const http::Request& req,
                                std::string_view name) const {
    if (hasDotDotElement(req.path)) return respondError(w, kInvalidPath);
    if (req.path.ends_with(kIndexSuffix)) return redirect(w, req, "./");

    const std::string path = servedPath(name);
    OpenFile file;
    if (const auto* failure = openForServing(path, file)) return respondError(w, *failure);

    std::string_view baseName = lastElement(path);
    if (S_ISDIR(file.info.st_mode)) {
        if (!req.path.ends_with('/')) return redirect(w, req, directoryLocation(req.path));
        if (!adoptIndexPage(file)) return serveListing(w, req, file);
        baseName = kIndexPage;
    }
    serveFile(w, req, std::move(file), baseName, *types_);
}

}  // namespace frontserver::files
