/*
 * Checks two steps that give a worker thread its own state. takePrivateCredentials must leave the
 * thread's ids, capability sets and keep-capabilities flag exactly as they were.
 * takePrivateDescriptorTable must leave the thread holding only the listed descriptors while the
 * rest of the process keeps all of them. Each check runs on a fresh std::thread so its changes
 * never touch the test's own thread.
 */
#include "server/detail/worker_isolation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace frontserver::server::detail {
namespace {

// Snapshot of a thread's real, effective and saved ids, its capability sets and its
// PR_GET_KEEPCAPS flag, compared field by field.
struct Credentials {
    uid_t uids[3]{};
    gid_t gids[3]{};
    std::array<__user_cap_data_struct, 2> capabilities{};
    int keepCapabilities = -1;

    static Credentials ofThisThread() {
        Credentials c;
        getresuid(&c.uids[0], &c.uids[1], &c.uids[2]);
        getresgid(&c.gids[0], &c.gids[1], &c.gids[2]);
        // Version 3 of the capability interface fills two data structs; pid 0 means the calling
        // thread.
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
    // Each value runs on a new thread, so setting the flag never leaks into the test thread.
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

// F_GETFD fails with -1 on a descriptor the calling thread's table does not hold.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// The private table keeps exactly the descriptors asked for, in any order, whether they sit
// together or apart, first or last; the other threads' table is left as it was.
TEST(WorkerIsolation, PrivateTableKeepsOnlyWhatItIsAsked) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer tracks descriptors by number across the whole process";
#endif
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        fds.insert(fds.end(), {ends[0], ends[1]});
    }
    // The lists cover none, two apart in reverse order, three adjacent, and a duplicate with an
    // invalid -1 that must still let the call succeed.
    const std::vector<std::vector<int>> keeps = {
        {},
        {fds[5], fds[0]},
        {fds[1], fds[2], fds[3]},
        {fds[4], fds[4], -1},
    };
    for (const auto& keep : keeps) {
        std::vector<bool> open(fds.size());
        bool taken = false;
        // open is filled inside the thread, the only place the private table applies; join makes
        // those writes visible before they are read.
        std::thread([&] {
            taken = takePrivateDescriptorTable(keep);
            for (std::size_t i = 0; i < fds.size(); ++i) open[i] = isOpen(fds[i]);
        }).join();
        ASSERT_TRUE(taken);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const bool kept = std::find(keep.begin(), keep.end(), fds[i]) != keep.end();
            EXPECT_EQ(open[i], kept) << "descriptor " << fds[i];
            EXPECT_TRUE(isOpen(fds[i])) << "closed for the process: " << fds[i];
        }
    }
    // The pipes are closed here because the process itself still holds every one of them.
    for (const int fd : fds) close(fd);
}

}  // namespace
}  // namespace frontserver::server::detail
