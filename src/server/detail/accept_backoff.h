#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace frontserver::server::detail {

// Accept failures that pass: the pending connection went away, the call was interrupted, or the
// process or system is short of descriptors or memory for a moment. accept(2) also hands over
// the network errors of the new connection, which are to be treated like EAGAIN.
[[nodiscard]] constexpr bool isTemporaryAcceptError(int error) {
    switch (error) {
        case ECONNABORTED:
        case ECONNRESET:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case EAGAIN:
        case ETIMEDOUT:
        case ENOBUFS:
        case ENOMEM:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// 5 ms after the first failure in a row, doubling after each further one, at most 1 s.
[[nodiscard]] inline std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds delay) {
    using std::chrono::milliseconds;
    if (delay.count() == 0) return milliseconds(5);
    return std::min(delay * 2, milliseconds(1000));
}

// "5ms" ... "640ms", and "1s" at the cap.
[[nodiscard]] inline std::string formatAcceptDelay(std::chrono::milliseconds delay) {
    if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
    return std::to_string(delay.count()) + "ms";
}

}  // namespace frontserver::server::detail
