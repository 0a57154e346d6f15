#include "server/detail/chunked_decoder.h"

#include <algorithm>

namespace frontserver::server::detail {
namespace {

// A size line or trailer line longer than this is taken for an attack, not a body.
constexpr std::size_t kMaxLineBytes = 4096;
// 64-bit sizes: more hexadecimal digits cannot be a real length.
constexpr int kMaxSizeDigits = 16;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ChunkedDecoder::Progress ChunkedDecoder::feed(std::string_view data) {
    std::size_t pos = 0;
    std::uint64_t payload = 0;
    while (status_ == Status::NeedMore && pos < data.size()) {
        if (state_ == State::Data) {
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(size_, data.size() - pos));
            pos += take;
            payload += take;
            size_ -= take;
            if (size_ == 0) state_ = State::DataEnd;
            continue;
        }
        const char c = data[pos++];
        if (state_ == State::DataEnd) {
            // Chunk data ends with exactly CR LF.
            if (c != (dataEndBytes_ == 0 ? '\r' : '\n')) {
                status_ = Status::Failed;
            } else if (++dataEndBytes_ == 2) {
                dataEndBytes_ = 0;
                state_ = State::SizeLine;
            }
            continue;
        }
        if (!takeLineByte(c)) continue;
        if (state_ == State::SizeLine) {
            endSizeLine();
        } else {
            endTrailerLine();
        }
    }
    return {status_, pos, payload};
}

bool ChunkedDecoder::takeLineByte(char c) {
    if (++lineBytes_ >= kMaxLineBytes) {
        status_ = Status::Failed;
        return false;
    }
    // These lines end in exactly CR LF (RFC 9112 section 7.1). A proxy in front that took a
    // lone CR or LF for a line end would see the body end elsewhere than this server does.
    if (lastWasCr_ != (c == '\n')) {
        status_ = Status::Failed;
        return false;
    }
    if (c == '\n') return true;
    lastWasCr_ = c == '\r';
    if (lastWasCr_) return false;
    if (state_ == State::TrailerStart || state_ == State::Trailer) {
        if (c == ':') lineHasColon_ = true;
        if (lineBytes_ == 1 && (c == ' ' || c == '\t')) invalid_ = true;
        if (++trailerBytes_ > kMaxLineBytes) status_ = Status::Failed;
        return false;
    }
    // chunk-size [ chunk-ext ] with blanks tolerated only at the very end of the line.
    if (inExtension_) return false;
    const bool blank = c == ' ' || c == '\t';
    if (c == ';') {
        inExtension_ = true;
        if (trailingBlank_) invalid_ = true;
    } else if (blank) {
        trailingBlank_ = true;
    } else if (const int v = hexValue(c); v >= 0 && !trailingBlank_ && digits_ < kMaxSizeDigits) {
        size_ = size_ * 16 + static_cast<std::uint64_t>(v);
        ++digits_;
    } else {
        invalid_ = true;
    }
    return false;
}

void ChunkedDecoder::endSizeLine() {
    if (invalid_ || digits_ == 0) {
        status_ = Status::Failed;
        return;
    }
    state_ = size_ == 0 ? State::TrailerStart : State::Data;
    digits_ = 0;
    inExtension_ = false;
    trailingBlank_ = false;
    lineBytes_ = 0;
    lastWasCr_ = false;
}

void ChunkedDecoder::endTrailerLine() {
    if (lineBytes_ == 2) {
        status_ = Status::Done;  // the empty line
    } else if (invalid_ || !lineHasColon_) {
        status_ = Status::Failed;  // not a header field
    }
    state_ = State::Trailer;
    lineBytes_ = 0;
    lineHasColon_ = false;
    lastWasCr_ = false;
}

}  // namespace frontserver::server::detail
