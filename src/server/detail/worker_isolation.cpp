#include "server/detail/worker_isolation.h"

#include <linux/close_range.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace frontserver::server::detail {

bool takePrivateDescriptorTable(std::vector<int> keep) {
    if (::unshare(CLONE_FILES) != 0) return false;
    // The copy holds every descriptor the process had; this thread uses none of them but keep
    // and the standard streams, and a copy would keep a socket open after its owner closed it.
    std::sort(keep.begin(), keep.end());
    unsigned first = 3;  // the first descriptor not yet kept or closed
    for (const int fd : keep) {
        if (fd < 0) continue;
        const auto kept = static_cast<unsigned>(fd);
        if (kept < first) continue;
        if (kept > first) ::close_range(first, kept - 1, 0);
        first = kept + 1;
    }
    ::close_range(first, UINT_MAX, 0);
    return true;
}

bool takePrivateCredentials() {
    // Setting a credential flag always gives the calling thread a new copy of its credentials,
    // and this one only to the value it has, so nothing else changes. (The set-id calls would
    // copy too, but C libraries apply those to every thread of the process.)
    const int keepCapabilities = ::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
    if (keepCapabilities < 0) return false;
    return ::prctl(PR_SET_KEEPCAPS, keepCapabilities, 0, 0, 0) == 0;
}

}  // namespace frontserver::server::detail
