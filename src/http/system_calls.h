#pragma once

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace frontserver::http::sys {

// The system calls of the request path, made directly. The C library wraps each blocking call
// as a thread-cancellation point, which in a threaded process costs two more calls around every
// one of them; nothing here ever cancels a thread. Results and errno are as the library's.

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer follows descriptors through the library's calls only: behind a direct call it
// would take a reused descriptor number for a race.
inline ssize_t receive(int fd, void* buffer, std::size_t size) {
    return ::recv(fd, buffer, size, 0);
}
inline ssize_t sendMessage(int fd, const msghdr* message, int flags) {
    return ::sendmsg(fd, message, flags);
}
inline ssize_t sendFile(int out, int in, off_t* offset, std::size_t count) {
    return ::sendfile(out, in, offset, count);
}
inline int openAt(int dir, const char* path, int flags) {
    return ::openat(dir, path, flags);
}
inline ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
inline int closeDescriptor(int fd) {
    return ::close(fd);
}
#else
inline ssize_t receive(int fd, void* buffer, std::size_t size) {
    return ::syscall(SYS_recvfrom, fd, buffer, size, 0, nullptr, nullptr);
}

inline ssize_t sendMessage(int fd, const msghdr* message, int flags) {
    return ::syscall(SYS_sendmsg, fd, message, flags);
}

inline ssize_t sendFile(int out, int in, off_t* offset, std::size_t count) {
    return ::syscall(SYS_sendfile, out, in, offset, count);
}

inline int openAt(int dir, const char* path, int flags) {
    return static_cast<int>(::syscall(SYS_openat, dir, path, flags, 0));
}

inline ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    return ::syscall(SYS_pread64, fd, buffer, size, offset);
}

inline int closeDescriptor(int fd) {
    return static_cast<int>(::syscall(SYS_close, fd));
}

#endif

}  // namespace frontserver::http::sys
