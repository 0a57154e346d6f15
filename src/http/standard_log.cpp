#include "http/standard_log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "http/date.h"

namespace frontserver::http {
namespace {

std::atomic<int> logDescriptor{2};
std::mutex logMutex;

void writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // Nowhere left to report a failing standard error; the entry is lost.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void logLine(std::string_view message) {
    std::string entry = formatLogTimestamp(std::time(nullptr));
    entry.reserve(entry.size() + message.size() + 2);
    entry.push_back(' ');
    entry.append(message);
    if (message.empty() || message.back() != '\n') entry.push_back('\n');
    // One write per entry, under the lock, keeps entries of concurrent requests whole.
    std::lock_guard lock(logMutex);
    writeWhole(logDescriptor.load(std::memory_order_relaxed), entry);
}

void setStandardLogDescriptor(int fd) {
    std::lock_guard lock(logMutex);
    logDescriptor.store(fd, std::memory_order_relaxed);
}

}  // namespace frontserver::http
