/*
 * Holds one descriptor, with -1 meaning none, and closes it on destruction unless release() has
 * handed it off; moves transfer it and copies are forbidden.
 */
#pragma once

#include <unistd.h>

#include <utility>

#include "http/system_calls.h"

namespace frontserver::http {

// Owns one descriptor and closes it.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Taking the parameter by value lets one operator serve move assignment: the old descriptor
    // ends up in o and is closed when o is destroyed.
    FileDescriptor& operator=(FileDescriptor o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) sys::closeDescriptor(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives up ownership: the caller closes the descriptor.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace frontserver::http
