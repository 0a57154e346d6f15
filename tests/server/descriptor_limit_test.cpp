/*
 * Checks that raiseDescriptorLimit lifts a soft open-file limit of 256 to the hard limit and
 * returns that limit, and that a second call finds it already there; the saved limits are put back
 * after.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "server/detail/listener.h"

namespace frontserver::server::detail {
namespace {

TEST(DescriptorLimit, IsRaisedToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 512 || saved.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "a hard limit of " << saved.rlim_max << " cannot show the raise";
    rlimit low = saved;
    // 256 sits below the 512 minimum the skip demands, so the raise is always visible.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    EXPECT_EQ(raiseDescriptorLimit(), saved.rlim_max);
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    // Already there: nothing changes.
    EXPECT_EQ(raiseDescriptorLimit(), saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace frontserver::server::detail
