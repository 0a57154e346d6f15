#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/detail/event_loop.h"
#include "server/detail/server_writer.h"
#include "server/detail/task.h"

namespace frontserver::server::detail {

// How much of one answer goes out before the worker's other connections have their turn: a
// client reading a large file at loopback speed must not hold up everyone else's answers.
constexpr std::uint64_t kTurnBytes = std::uint64_t{2} << 20;

// The sending side of one connection: an answer's pieces go out with vectored writes (bytes in
// memory) and sendfile (file regions), so file contents never pass through this process.
class ConnectionSender {
public:
    // Yielded: the answer has had its turn (kTurnBytes) and the worker's other connections go
    // next; the socket may still take more.
    enum class Status { Done, Blocked, Yielded, Failed };
    // How far the output has been sent: the piece, and the offset into it.
    struct Progress {
        std::size_t index = 0;
        std::uint64_t offset = 0;
    };

    ConnectionSender(EventLoop& loop, Watch& watch) : loop_(loop), watch_(watch) {}

    // Sends as much of pieces as the socket takes now, from progress on, and advances it.
    [[nodiscard]] Status sendNow(const std::vector<ServerWriter::Piece>& pieces,
                                 Progress& progress);
    // Sends the rest after sendNow stopped with status, waiting for room (or taking turns) as
    // often as it takes. False when the connection failed.
    [[nodiscard]] Task<bool> sendRest(const std::vector<ServerWriter::Piece>& pieces,
                                      Progress progress, Status status);
    // Sends bytes whole. False when the connection failed.
    [[nodiscard]] Task<bool> send(std::string_view bytes);

private:
    [[nodiscard]] Status sendPieces(const std::vector<ServerWriter::Piece>& pieces,
                                    Progress& progress);
    void setCork(bool on);

    EventLoop& loop_;
    Watch& watch_;
};

}  // namespace frontserver::server::detail
