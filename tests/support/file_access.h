#pragma once

// Lets a test running as root see "permission denied" from open(2).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace frontserver::testing {

// While it lives, the calling thread, and every thread it starts meanwhile, lacks the two
// capabilities that let root open files whatever their mode, so a file of mode 000 cannot be
// opened. Without root nothing changes: the mode already applies. active() says whether the
// capabilities could be dropped (or were never there).
class ScopedFileModeEnforcement {
public:
    ScopedFileModeEnforcement() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ScopedFileModeEnforcement() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    ScopedFileModeEnforcement(const ScopedFileModeEnforcement&) = delete;
    ScopedFileModeEnforcement& operator=(const ScopedFileModeEnforcement&) = delete;

    [[nodiscard]] bool active() const { return active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace frontserver::testing
