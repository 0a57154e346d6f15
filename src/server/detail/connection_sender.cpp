#include "server/detail/connection_sender.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "http/system_calls.h"

namespace frontserver::server::detail {
namespace {

// File data beyond one full loopback segment: such an answer is sent corked (see sendNow).
constexpr std::uint64_t kCorkedFileBytes = 64 * 1024;
// The most one sendfile call is asked for, so that a turn ends close to kTurnBytes.
constexpr std::uint64_t kFileBytesPerCall = std::uint64_t{2} << 20;
// Memory pieces gathered into one vectored write.
constexpr std::size_t kMaxIovecs = 64;

// Moves progress over n sent bytes, which may span several pieces.
void advance(const std::vector<ServerWriter::Piece>& pieces, ConnectionSender::Progress& progress,
             std::uint64_t n) {
    while (n > 0) {
        const std::uint64_t step = std::min(n, pieces[progress.index].size - progress.offset);
        n -= step;
        progress.offset += step;
        if (progress.offset == pieces[progress.index].size) {
            ++progress.index;
            progress.offset = 0;
        }
    }
}

}  // namespace

// An answer that still holds a large file region is corked (TCP_CORK) for the call. The socket
// sends without delay, so each time it fills, sendfile would push a short last segment out at
// once; corked, the data leaves in full segments, and uncorking at the end of the call sends
// what is left. Fewer and larger segments cost the client fewer wakeups and reads: a 10 MiB
// file went 15-20% faster to a client whose CPU was the limit.
ConnectionSender::Status ConnectionSender::sendNow(const std::vector<ServerWriter::Piece>& pieces,
                                                   Progress& progress) {
    std::uint64_t fileBytes = 0;
    for (std::size_t i = progress.index; i < pieces.size(); ++i)
        if (pieces[i].file) fileBytes += pieces[i].size;
    if (fileBytes <= kCorkedFileBytes) return sendPieces(pieces, progress);
    setCork(true);
    const Status status = sendPieces(pieces, progress);
    setCork(false);
    return status;
}

void ConnectionSender::setCork(bool on) {
    const int value = on ? 1 : 0;
    // Refused, the answer still goes out whole, only in more segments.
    (void)::setsockopt(watch_.fd(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

ConnectionSender::Status ConnectionSender::sendPieces(
    const std::vector<ServerWriter::Piece>& pieces, Progress& progress) {
    const int fd = watch_.fd();
    iovec iov[kMaxIovecs];
    std::uint64_t sent = 0;
    while (progress.index < pieces.size()) {
        if (sent >= kTurnBytes) return Status::Yielded;
        const ServerWriter::Piece& piece = pieces[progress.index];
        if (progress.offset == piece.size) {
            ++progress.index;
            progress.offset = 0;
            continue;
        }
        ssize_t n;
        if (piece.file) {
            auto at = static_cast<off_t>(piece.offset + progress.offset);
            const auto count =
                static_cast<std::size_t>(std::min(piece.size - progress.offset, kFileBytesPerCall));
            n = http::sys::sendFile(fd, piece.file->get(), &at, count);
            // The file is shorter than when the handler described it: the promised length
            // cannot be kept, so the connection ends here.
            if (n == 0) return Status::Failed;
        } else {
            std::size_t count = 0;
            std::size_t i = progress.index;
            for (; i < pieces.size() && !pieces[i].file && count < kMaxIovecs; ++i) {
                const auto skip =
                    i == progress.index ? static_cast<std::size_t>(progress.offset) : 0;
                iov[count++] = {const_cast<char*>(pieces[i].data) + skip, pieces[i].size - skip};
            }
            msghdr message{};
            message.msg_iov = iov;
            message.msg_iovlen = count;
            // A file region comes next: the bytes wait for it in the socket, so that a head and
            // a small file leave in one segment (the sendfile that ends the region pushes).
            const bool fileFollows = i < pieces.size() && pieces[i].file;
            n = http::sys::sendMessage(fd, &message, MSG_NOSIGNAL | (fileFollows ? MSG_MORE : 0));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                watch_.clearWritable();
                return Status::Blocked;
            }
            return Status::Failed;
        }
        sent += static_cast<std::uint64_t>(n);
        advance(pieces, progress, static_cast<std::uint64_t>(n));
    }
    return Status::Done;
}

Task<bool> ConnectionSender::sendRest(const std::vector<ServerWriter::Piece>& pieces,
                                      Progress progress, Status status) {
    for (;;) {
        if (status == Status::Done) co_return true;
        if (status == Status::Failed) co_return false;
        if (status == Status::Yielded) {
            co_await loop_.yield();
        } else {
            co_await watch_.untilWritable();
        }
        status = sendNow(pieces, progress);
    }
}

Task<bool> ConnectionSender::send(std::string_view bytes) {
    const std::vector<ServerWriter::Piece> pieces{{bytes.data(), bytes.size(), nullptr, 0}};
    Progress progress;
    const Status status = sendNow(pieces, progress);
    const bool sent = co_await sendRest(pieces, progress, status);
    co_return sent;
}

}  // namespace frontserver::server::detail
