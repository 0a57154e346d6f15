#include "server/detail/worker_isolation.h"

#include <linux/close_range.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>

namespace frontserver::server::detail {

bool takePrivateDescriptorTable(int keep) {
    if (::unshare(CLONE_FILES) != 0) return false;
    // The copy holds every descriptor the process had; this thread uses none of them but keep
    // and the standard streams, and a copy would keep a socket open after its owner closed it.
    constexpr unsigned kFirst = 3;
    const auto kept = static_cast<unsigned>(keep);
    if (kept > kFirst) ::close_range(kFirst, kept - 1, 0);
    ::close_range(kept < kFirst ? kFirst : kept + 1, UINT_MAX, 0);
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
