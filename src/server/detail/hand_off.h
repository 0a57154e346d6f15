#pragma once

#include <mutex>
#include <vector>

#include "http/file_descriptor.h"
#include "server/detail/listener.h"

namespace frontserver::server::detail {

// A connection accepted and not yet served.
struct AcceptedConnection {
    http::FileDescriptor socket;
    PeerAddress peer;
};

// The connections other workers hand to one worker. Workers share the process's descriptor
// table, so handing a connection over passes its descriptor as it is: the receiver needs no
// descriptor of its own for it, and no hand-off can fail for want of one.
//
// The inbox is open while its worker serves: closed (before the worker started, after it
// stopped, or when it could not start) it refuses every connection, which then stays with the
// worker that accepted it. Thread-safe; its lock is taken only when a connection is handed over
// or taken, never on the request path.
class HandOffInbox {
public:
    void open();
    // Refuses connections from now on, and gives back those passed and not yet taken.
    [[nodiscard]] std::vector<AcceptedConnection> close();
    // Leaves connection for the worker, or returns false, leaving it with the caller, when the
    // inbox is closed.
    [[nodiscard]] bool pass(AcceptedConnection& connection);
    // Moves every connection passed so far to the back of into.
    void takeAll(std::vector<AcceptedConnection>& into);

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<AcceptedConnection> passed_;
};

}  // namespace frontserver::server::detail
