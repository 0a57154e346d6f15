/*
 * nextAcceptDelay gives the wait before retrying accept, and formatAcceptDelay prints it.
 * isTemporaryAcceptError decides which errno values are worth that retry.
 */
#include "server/detail/accept_backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frontserver::server::detail {
namespace {

TEST(AcceptBackoff, DoublesFromFiveMillisecondsToOneSecond) {
    std::vector<std::string> seen;
    std::chrono::milliseconds delay{0};
    // Starting from zero gives 5ms, and each step doubles. The ninth step would be 1280ms, so it
    // is capped at one second, printed as "1s".
    for (int i = 0; i < 11; ++i) {
        delay = nextAcceptDelay(delay);
        seen.push_back(formatAcceptDelay(delay));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms",
                                              "320ms", "640ms", "1s", "1s", "1s"}));
}

// Dropped connections, interrupted calls, exhausted descriptors or memory, and timeouts are
// retried. Bad descriptors, invalid arguments and wrong socket types are not.
TEST(AcceptBackoff, RetriesOnlyPassingFailures) {
    for (int error :
         {ECONNABORTED, ECONNRESET, EINTR, EMFILE, ENFILE, EAGAIN, ETIMEDOUT, ENOBUFS, ENOMEM}) {
        EXPECT_TRUE(isTemporaryAcceptError(error)) << error;
    }
    for (int error : {EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP, EFAULT}) {
        EXPECT_FALSE(isTemporaryAcceptError(error)) << error;
    }
}

}  // namespace
}  // namespace frontserver::server::detail
