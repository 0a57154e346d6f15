#include "server/detail/server_writer.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "http/date.h"
#include "http/sniff.h"
#include "http/status.h"
#include "http/system_calls.h"

namespace frontserver::server::detail {
namespace {

enum class WriteError { BodyNotAllowed = 1, ContentLengthExceeded };

class WriteErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "http.write"; }
    std::string message(int code) const override {
        switch (static_cast<WriteError>(code)) {
            case WriteError::BodyNotAllowed:
                return "http: request method or response status code does not allow body";
            case WriteError::ContentLengthExceeded:
                return "http: wrote more than the declared Content-Length";
        }
        return "http: write refused";
    }
};

std::error_code makeError(WriteError e) {
    static const WriteErrorCategory category;
    return {static_cast<int>(e), category};
}

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The Date value, formatted at most once a second on each thread.
std::string_view currentHttpDate() {
    thread_local std::time_t formattedSecond = -1;
    thread_local char text[http::kHttpDateBytes];
    const std::time_t now = std::time(nullptr);
    if (now != formattedSecond) {
        http::formatHttpDate(now, text);
        formattedSecond = now;
    }
    return {text, http::kHttpDateBytes};
}

// A handler's Content-Length counts only when it is a plain decimal number.
std::int64_t parseDeclaredLength(std::string_view text) {
    if (text.empty()) return -1;
    std::int64_t value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || text[0] == '-')
        return -1;
    return value;
}

void appendNumber(std::string& out, std::uint64_t value, int base) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
    (void)ec;  // 24 digits hold any 64-bit value
    out.append(digits, end);
}

bool isLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A value goes out on one line: line breaks become spaces, surrounding blanks are dropped, so
// that no handler can split the response (RFC 7230 section 3.2.4).
// Values are nearly always free of line breaks; memchr looks at many bytes at a time.
bool hasLineBreak(std::string_view value) {
    if (value.empty()) return false;
    return std::memchr(value.data(), '\r', value.size()) != nullptr ||
           std::memchr(value.data(), '\n', value.size()) != nullptr;
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
    while (!value.empty() && isLineBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && isLineBlank(value.back())) value.remove_suffix(1);
    const std::size_t start = out.size();
    out.resize(start + name.size() + 2 + value.size() + 2);
    char* at = out.data() + start;
    at = std::copy(name.begin(), name.end(), at);
    *at++ = ':';
    *at++ = ' ';
    char* const valueAt = at;
    at = std::copy(value.begin(), value.end(), at);
    *at++ = '\r';
    *at = '\n';
    if (!hasLineBreak(value)) return;
    const auto isLineBreak = [](char c) { return c == '\r' || c == '\n'; };
    std::replace_if(valueAt, valueAt + value.size(), isLineBreak, ' ');
}

// Sorts fields by name in byte order, keeping the order of the values of one name. A response
// has a handful of fields: an insertion sort needs no buffer, where std::stable_sort allocates
// one on every call.
void sortByName(std::vector<const http::HeaderMap::Field*>& fields) {
    constexpr std::size_t kInsertionSortFields = 32;
    const auto byName = [](const auto* a, const auto* b) { return a->name < b->name; };
    if (fields.size() > kInsertionSortFields) {
        std::stable_sort(fields.begin(), fields.end(), byName);
        return;
    }
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const auto* field = fields[i];
        std::size_t j = i;
        for (; j > 0 && byName(field, fields[j - 1]); --j) fields[j] = fields[j - 1];
        fields[j] = field;
    }
}

// Repeated fields of one name make one list (RFC 7230 section 3.2.2), as the request parser
// reads them when it decides whether the client wants the connection closed.
bool connectionListsToken(const http::HeaderMap& headers, std::string_view token) {
    for (const auto& field : headers.fields()) {
        if (field.name == "Connection" && http::headerListsToken(field.value, token)) return true;
    }
    return false;
}

}  // namespace

void ServerWriter::reset(const http::Request& request) {
    request_ = &request;
    state_ = State{};
    headers_.clear();
    memory_.clear();
    segments_.clear();
    pieces_.clear();
    head_.clear();
    framing_.clear();
    output_.clear();
}

void ServerWriter::writeHeader(int status) {
    if (state_.statusGiven) return;
    // A code outside 100..999 cannot be written on a status line; it is the handler's fault.
    if (status < 100 || status > 999)
        throw std::invalid_argument("invalid response status code " + std::to_string(status));
    state_.statusGiven = true;
    state_.status = status;
    // Changes the handler makes from here on are not sent, so the fields can move rather than
    // be copied: most handlers never look at them again.
    sent_.swap(headers_);
    state_.headersLent = true;
    const std::string_view declared = sent_.get("Content-Length");
    if (declared.empty()) return;
    state_.contentLength = parseDeclaredLength(declared);
    if (state_.contentLength >= 0) return;
    // A length that is no number would corrupt the framing; the body decides it instead. The
    // handler's own fields are copied back first, so that it still sees what it set.
    (void)headers();
    sent_.remove("Content-Length");
}

http::HeaderMap& ServerWriter::headers() {
    if (state_.headersLent) {
        headers_ = sent_;
        state_.headersLent = false;
    }
    return headers_;
}

std::error_code ServerWriter::admit(std::uint64_t size) {
    if (!http::statusAllowsBody(state_.status)) return makeError(WriteError::BodyNotAllowed);
    // Counted even when refused: the response then ends short of its length and the
    // connection is not reused.
    state_.written += size;
    if (state_.contentLength >= 0 &&
        state_.written > static_cast<std::uint64_t>(state_.contentLength))
        return makeError(WriteError::ContentLengthExceeded);
    return {};
}

http::WriteResult ServerWriter::write(std::string_view bytes) {
    if (!state_.statusGiven) writeHeader(200);
    if (bytes.empty()) return {};
    if (auto ec = admit(bytes.size())) return {0, ec};
    const bool extendsLast =
        !segments_.empty() && !segments_.back().file &&
        segments_.back().memoryOffset + segments_.back().size == memory_.size();
    if (extendsLast) {
        segments_.back().size += bytes.size();
    } else {
        segments_.push_back({bytes.size(), memory_.size(), nullptr, 0});
    }
    memory_.append(bytes);
    followBuffer(bytes.size());
    return {bytes.size(), {}};
}

http::WriteResult ServerWriter::writeFile(std::shared_ptr<const http::FileDescriptor> file,
                                          std::uint64_t offset, std::uint64_t length) {
    if (!state_.statusGiven) writeHeader(200);
    if (length == 0) return {};
    if (!file || !*file) return {0, std::make_error_code(std::errc::bad_file_descriptor)};
    if (auto ec = admit(length)) return {0, ec};
    segments_.push_back({length, 0, std::move(file), offset});
    followBuffer(length);
    return {static_cast<std::size_t>(length), {}};
}

void ServerWriter::flush() {
    if (!state_.statusGiven) writeHeader(200);
    if (state_.buffered > 0) {
        leaveBuffer(state_.buffered);
        state_.buffered = 0;
    }
    if (!state_.headerLeftEarly) {
        state_.headerLeftEarly = true;
        state_.firstPart = 0;
    }
}

// A buffered writer of kResponseBufferBytes: a write that does not fit goes straight through
// when the buffer is empty, otherwise it tops the buffer up, which then leaves whole.
void ServerWriter::followBuffer(std::uint64_t size) {
    std::uint64_t room = kResponseBufferBytes - state_.buffered;
    while (size > room) {
        if (state_.buffered == 0) {
            leaveBuffer(size);
            return;
        }
        leaveBuffer(kResponseBufferBytes);
        size -= room;
        state_.buffered = 0;
        room = kResponseBufferBytes;
    }
    state_.buffered += size;
}

void ServerWriter::leaveBuffer(std::uint64_t size) {
    if (!state_.headerLeftEarly) {
        state_.headerLeftEarly = true;
        state_.firstPart = size;
    }
    pieces_.push_back(size);
}

void ServerWriter::requestBodyTooLarge() {
    state_.closeAfterReply = true;
    state_.bodyLimitHit = true;
    if (!state_.statusGiven) headers_.set("Connection", "close");
}

bool ServerWriter::beginFinish(bool expectContinueUnread, bool bodyUnread) {
    if (!state_.statusGiven) writeHeader(200);
    const http::Request& r = *request_;
    // Everything the handler wrote is still in the buffer: the head goes out with all of it.
    if (!state_.headerLeftEarly) state_.firstPart = state_.buffered;
    const bool bodyAllowed = http::statusAllowsBody(state_.status);
    const std::string_view te = sent_.get("Transfer-Encoding");
    state_.hasTransferEncoding = !te.empty();
    state_.transferEncodingIdentity = te == "identity";
    state_.transferEncodingChunked = te == "chunked";

    if (!state_.headerLeftEarly && !state_.hasTransferEncoding && bodyAllowed &&
        sent_.get("Content-Length").empty() && (!r.isHead() || state_.firstPart > 0)) {
        state_.contentLength = static_cast<std::int64_t>(state_.firstPart);
        state_.addContentLength = true;
    }

    const bool wants10KeepAlive =
        r.versionMajor == 1 && r.versionMinor == 0 && connectionListsToken(r.headers, "keep-alive");
    if (wants10KeepAlive && (r.isHead() || state_.contentLength != -1 || !bodyAllowed)) {
        if (!sent_.has("Connection")) state_.addConnection = "keep-alive";
    } else if (!r.atLeast(1, 1) || r.wantsClose) {
        state_.closeAfterReply = true;
    }
    if (sent_.get("Connection") == "close") state_.closeAfterReply = true;
    // The client holds its body back for a 100 Continue that never came (RFC 7231 section
    // 5.1.1); what it sends next cannot be told apart from a request.
    if (expectContinueUnread) state_.closeAfterReply = true;
    return bodyUnread && r.contentLength != 0 && !state_.closeAfterReply;
}

void ServerWriter::completeFinish(BodyDiscard discard) {
    const http::Request& r = *request_;
    if (discard == BodyDiscard::TooLarge) {
        state_.closeAfterReply = true;
        state_.bodyLimitHit = true;
        sent_.remove("Connection");
        state_.addConnection = "close";
    } else if (discard == BodyDiscard::Failed) {
        state_.closeAfterReply = true;
    }

    if (http::statusAllowsBody(state_.status)) {
        decideContentType();
    } else {
        // RFC 7230 section 3.3.2 and RFC 7232 section 4.1: no framing on a response without
        // body, and a 304 describes the selected representation only through validators.
        sent_.remove("Content-Length");
        sent_.remove("Transfer-Encoding");
        if (state_.status == 304) sent_.remove("Content-Type");
    }
    state_.addDate = !sent_.has("Date");
    decideFraming();
    if (state_.closeAfterReply && !http::headerListsToken(sent_.get("Connection"), "close")) {
        sent_.remove("Connection");
        if (r.atLeast(1, 1)) state_.addConnection = "close";
    }
    writeHead();
    buildOutput();
}

void ServerWriter::decideContentType() {
    const bool encoded = !sent_.get("Content-Encoding").empty();
    if (encoded || sent_.has("Content-Type") || state_.hasTransferEncoding || state_.firstPart == 0)
        return;
    char prefix[http::kSniffBytes];
    const std::size_t n =
        firstPartPrefix(prefix, std::min<std::uint64_t>(state_.firstPart, sizeof prefix));
    state_.addContentType = http::sniffContentType({prefix, n});
}

// The first bytes of the body, read back from the file where the body begins with one.
std::size_t ServerWriter::firstPartPrefix(char* out, std::size_t want) const {
    std::size_t have = 0;
    for (const Segment& s : segments_) {
        if (have == want) break;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(s.size, want - have));
        if (!s.file) {
            std::copy_n(memory_.data() + s.memoryOffset, take, out + have);
            have += take;
            continue;
        }
        const ssize_t n =
            http::sys::readAt(s.file->get(), out + have, take, static_cast<off_t>(s.fileOffset));
        // A file that cannot be read here will not be sent either; sniff what there is.
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < take) break;
    }
    return have;
}

void ServerWriter::decideFraming() {
    const http::Request& r = *request_;
    bool hasLength = state_.contentLength != -1;
    if (hasLength && state_.hasTransferEncoding && !state_.transferEncodingIdentity) {
        // RFC 7230 section 3.3.2: never both; the transfer coding wins.
        sent_.remove("Content-Length");
        hasLength = false;
    }
    if (r.isHead() || !http::statusAllowsBody(state_.status) || state_.status == 204) {
        sent_.remove("Transfer-Encoding");
    } else if (hasLength) {
        sent_.remove("Transfer-Encoding");
    } else if (r.atLeast(1, 1)) {
        if (state_.hasTransferEncoding && state_.transferEncodingIdentity) {
            // No length and no chunks: only the close ends the body.
            state_.closeAfterReply = true;
            sent_.remove("Transfer-Encoding");
        } else {
            state_.chunking = true;
            if (state_.transferEncodingChunked) sent_.remove("Transfer-Encoding");
        }
    } else {
        // HTTP/1.0 has no chunked coding: the close ends the body.
        state_.closeAfterReply = true;
        sent_.remove("Transfer-Encoding");
    }
    if (state_.chunking) sent_.remove("Content-Length");
}

void ServerWriter::writeHead() {
    head_.append(request_->atLeast(1, 1) ? "HTTP/1.1 " : "HTTP/1.0 ");
    appendNumber(head_, static_cast<std::uint64_t>(state_.status), 10);
    head_.push_back(' ');
    const std::string_view reason = http::reasonPhrase(state_.status);
    if (reason.empty()) {
        head_.append("status code ");
        appendNumber(head_, static_cast<std::uint64_t>(state_.status), 10);
    } else {
        head_.append(reason);
    }
    head_.append(kCrLf);

    // The handler's fields sorted by name in byte order, the values of one name in their order.
    sortedFields_.clear();
    for (const auto& field : sent_.fields()) sortedFields_.push_back(&field);
    sortByName(sortedFields_);
    for (const auto* field : sortedFields_) appendHeader(head_, field->name, field->value);

    if (state_.addDate) appendHeader(head_, "Date", currentHttpDate());
    if (state_.addContentLength) {
        head_.append("Content-Length: ");
        appendNumber(head_, static_cast<std::uint64_t>(state_.contentLength), 10);
        head_.append(kCrLf);
    }
    if (!state_.addContentType.empty()) appendHeader(head_, "Content-Type", state_.addContentType);
    if (!state_.addConnection.empty()) appendHeader(head_, "Connection", state_.addConnection);
    if (state_.chunking) head_.append("Transfer-Encoding: chunked\r\n");
    head_.append(kCrLf);
}

void ServerWriter::buildOutput() {
    output_.push_back({head_.data(), head_.size(), nullptr, 0});
    if (request_->isHead() || !http::statusAllowsBody(state_.status)) return;
    state_.cursorSegment = 0;
    state_.cursorOffset = 0;
    if (!state_.chunking) {
        std::uint64_t total = 0;
        for (const Segment& s : segments_) total += s.size;
        appendBody(total);
        return;
    }
    // Every size line is in framing_ before the first piece points into it.
    framing_.reserve((pieces_.size() + 1) * 24);
    auto chunk = [this](std::uint64_t size) {
        const std::size_t start = framing_.size();
        appendNumber(framing_, size, 16);
        framing_.append(kCrLf);
        output_.push_back({framing_.data() + start, framing_.size() - start, nullptr, 0});
        appendBody(size);
        output_.push_back({kCrLf.data(), kCrLf.size(), nullptr, 0});
    };
    for (std::uint64_t size : pieces_) chunk(size);
    if (state_.buffered > 0) chunk(state_.buffered);
    output_.push_back({kLastChunk.data(), kLastChunk.size(), nullptr, 0});
}

// Appends the next size bytes of the body, segment by segment, to the output.
void ServerWriter::appendBody(std::uint64_t size) {
    while (size > 0 && state_.cursorSegment < segments_.size()) {
        const Segment& s = segments_[state_.cursorSegment];
        const std::uint64_t take = std::min(size, s.size - state_.cursorOffset);
        if (s.file) {
            output_.push_back({nullptr, static_cast<std::size_t>(take), s.file.get(),
                               s.fileOffset + state_.cursorOffset});
        } else {
            output_.push_back({memory_.data() + s.memoryOffset + state_.cursorOffset,
                               static_cast<std::size_t>(take), nullptr, 0});
        }
        size -= take;
        state_.cursorOffset += take;
        if (state_.cursorOffset == s.size) {
            ++state_.cursorSegment;
            state_.cursorOffset = 0;
        }
    }
}

bool ServerWriter::keepsConnection() const {
    if (state_.closeAfterReply) return false;
    // A body shorter (or longer) than its declared length leaves the client out of step.
    const bool lengthMismatch = !request_->isHead() && state_.contentLength != -1 &&
                                http::statusAllowsBody(state_.status) &&
                                static_cast<std::uint64_t>(state_.contentLength) != state_.written;
    return !lengthMismatch;
}

void ServerWriter::release() {
    // Drops the file references so that no file stays open while the writer waits in a pool.
    segments_.clear();
    output_.clear();
    constexpr std::size_t kKeepBytes = 64 * 1024;
    if (memory_.capacity() > kKeepBytes) std::string().swap(memory_);
    if (framing_.capacity() > kKeepBytes) std::string().swap(framing_);
    if (head_.capacity() > kKeepBytes) std::string().swap(head_);
    if (pieces_.capacity() > 1024) std::vector<std::uint64_t>().swap(pieces_);
}

}  // namespace frontserver::server::detail
