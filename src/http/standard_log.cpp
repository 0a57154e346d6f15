#include "http/standard_log.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "http/date.h"

namespace frontserver::http {
namespace {

// What waits for a standard error that does not keep up: some thousands of warning lines,
// seconds of a busy server's log, and a bound on the memory a stalled reader can cost.
constexpr std::size_t kQueueBytes = std::size_t{1} << 20;

std::string formatEntry(std::string_view message) {
    std::string entry = formatLogTimestamp(std::time(nullptr));
    entry.reserve(entry.size() + message.size() + 2);
    entry.push_back(' ');
    entry.append(message);
    if (message.empty() || message.back() != '\n') entry.push_back('\n');
    return entry;
}

std::string droppedEntry(std::size_t count) {
    return formatEntry("standard log: " + std::to_string(count) +
                       " entries dropped while standard error was not keeping up");
}

// Standard error may share its open file with a program that made it non-blocking.
void waitUntilWritable(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    // A failed wait is followed by the write's own error.
    (void)::poll(&writable, 1, -1);
}

// A reader that went away fails the writer's writes with EPIPE instead of ending the process,
// whatever the process does with the signal.
void blockBrokenPipeSignal() {
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // Fails only for an invalid argument.
    (void)::pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

struct Entry {
    std::string line;
    // How many entries were dropped just before this one was queued.
    std::size_t droppedBefore = 0;
};

// The queue between every thread that logs and the one writer thread.
//
// Thread-safe. Its lock is held only to queue or take an entry, never during a write, so a
// thread that logs waits at most for another thread's queueing.
class LogQueue {
public:
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            if (!hasRoomFor(line.size())) {
                ++dropped_;
                return;
            }
            queuedBytes_ += line.size();
            entries_.push_back({std::move(line), std::exchange(dropped_, 0)});
        }
        ready_.notify_one();
    }

    void flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] {
            return !writerRunning_ || (entries_.empty() && dropped_ == 0 && !writing_);
        });
    }

    void setDescriptor(int fd) {
        flush();
        fd_.store(fd, std::memory_order_relaxed);
    }

    // The writer thread's body. It never returns: the writer lives as long as the process.
    [[noreturn]] void runWriter() {
        blockBrokenPipeSignal();
        while (true) {
            const Entry entry = takeNext();
            const int fd = fd_.load(std::memory_order_relaxed);
            if (entry.droppedBefore > 0) writeWhole(fd, droppedEntry(entry.droppedBefore));
            if (!entry.line.empty()) writeWhole(fd, entry.line);
            finishWrite();
        }
    }

    // Without a writer every entry is dropped: the alternative is writing on the caller's
    // thread, which may block.
    void writerFailedToStart() {
        std::lock_guard lock(mutex_);
        writerRunning_ = false;
    }

private:
    bool hasRoomFor(std::size_t bytes) const {
        return writerRunning_ && (entries_.empty() || queuedBytes_ + bytes <= kQueueBytes);
    }

    // The next entry to write; with none queued, the count of the entries dropped since the
    // last one, alone.
    Entry takeNext() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !entries_.empty() || dropped_ > 0; });
        writing_ = true;
        if (entries_.empty()) return Entry{{}, std::exchange(dropped_, 0)};
        Entry next = std::move(entries_.front());
        entries_.pop_front();
        queuedBytes_ -= next.line.size();
        return next;
    }

    void finishWrite() {
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
        }
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Entry> entries_;
    std::size_t queuedBytes_ = 0;
    std::size_t dropped_ = 0;
    bool writing_ = false;
    bool writerRunning_ = true;
    std::atomic<int> fd_{STDERR_FILENO};
};

// Whether anything has used the log yet: flushing an unused log starts no writer.
std::atomic<bool> logStarted{false};

std::shared_ptr<LogQueue> startLog() {
    auto log = std::make_shared<LogQueue>();
    try {
        // Detached and holding its own reference: it may be inside a write that never ends
        // when the process exits, and nothing should wait for it then.
        std::thread([log] { log->runWriter(); }).detach();
    } catch (const std::system_error&) {
        log->writerFailedToStart();
    }
    logStarted.store(true, std::memory_order_release);
    return log;
}

LogQueue& standardLog() {
    static const std::shared_ptr<LogQueue> log = startLog();
    return *log;
}

}  // namespace

void logLine(std::string_view message) {
    standardLog().push(formatEntry(message));
}

void logRecord(std::string record) {
    standardLog().push(std::move(record));
}

void flushStandardLog() {
    if (logStarted.load(std::memory_order_acquire)) standardLog().flush();
}

void setStandardLogDescriptor(int fd) {
    standardLog().setDescriptor(fd);
}

void writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitUntilWritable(fd);
            continue;
        }
        // Nowhere left to report a failing standard error; the entry is lost.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace frontserver::http
