/*
 * Queues the connections handed to one worker behind a single mutex: open() lets pass() add them,
 * takeAll() drains them, and close() refuses more and returns the leftovers.
 */
#include "server/detail/hand_off.h"

#include <iterator>
#include <utility>

namespace frontserver::server::detail {

void HandOffInbox::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

std::vector<AcceptedConnection> HandOffInbox::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    return std::exchange(passed_, {});
}

bool HandOffInbox::pass(AcceptedConnection& connection) {
    std::lock_guard lock(mutex_);
    // Refused, the connection is not moved from, so its socket stays with the caller.
    if (!open_) return false;
    passed_.push_back(std::move(connection));
    return true;
}

void HandOffInbox::takeAll(std::vector<AcceptedConnection>& into) {
    std::lock_guard lock(mutex_);
    into.insert(into.end(), std::make_move_iterator(passed_.begin()),
                std::make_move_iterator(passed_.end()));
    passed_.clear();
}

}  // namespace frontserver::server::detail
