#include "server/detail/worker_isolation.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace frontserver::server::detail {
namespace {

struct Credentials {
    uid_t uids[3]{};
    gid_t gids[3]{};
    std::array<__user_cap_data_struct, 2> capabilities{};
    int keepCapabilities = -1;

    static Credentials ofThisThread() {
        Credentials c;
        getresuid(&c.uids[0], &c.uids[1], &c.uids[2]);
        getresgid(&c.gids[0], &c.gids[1], &c.gids[2]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        syscall(SYS_capget, &header, c.capabilities.data());
        c.keepCapabilities = prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
        return c;
    }

    friend bool operator==(const Credentials& a, const Credentials& b) {
        for (int i = 0; i < 3; ++i) {
            if (a.uids[i] != b.uids[i] || a.gids[i] != b.gids[i]) return false;
        }
        for (std::size_t i = 0; i < a.capabilities.size(); ++i) {
            const auto& x = a.capabilities[i];
            const auto& y = b.capabilities[i];
            if (x.effective != y.effective || x.permitted != y.permitted ||
                x.inheritable != y.inheritable)
                return false;
        }
        return a.keepCapabilities == b.keepCapabilities;
    }
};

// The copy must hold what the thread had, whichever way its flag was set.
TEST(WorkerIsolation, PrivateCredentialsKeepEveryValue) {
    for (const int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        std::thread([keep] {
            ASSERT_EQ(prctl(PR_SET_KEEPCAPS, keep, 0, 0, 0), 0);
            const auto before = Credentials::ofThisThread();
            ASSERT_EQ(before.keepCapabilities, keep);
            EXPECT_TRUE(takePrivateCredentials());
            EXPECT_TRUE(Credentials::ofThisThread() == before);
        }).join();
    }
}

}  // namespace
}  // namespace frontserver::server::detail
