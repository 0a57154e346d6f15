#pragma once

#include <atomic>
#include <thread>

namespace frontserver::router::detail {

// A reader-writer lock for a lock that is taken on every request and almost never contended:
// one atomic operation to take it and one to give it back, where std::shared_mutex costs a
// library call and several atomics each way. A waiter yields until the lock is free, which is
// fine only because holders never block while they hold it.
class ReaderWriterLock {
public:
    void lock() noexcept {
        int expected = kFree;
        while (!state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            expected = kFree;
            std::this_thread::yield();
        }
    }
    void unlock() noexcept { state_.store(kFree, std::memory_order_release); }

    void lock_shared() noexcept {
        int readers = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (readers == kWriter) {
                std::this_thread::yield();
                readers = state_.load(std::memory_order_relaxed);
                continue;
            }
            if (state_.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
        }
    }
    void unlock_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

private:
    static constexpr int kFree = 0;
    static constexpr int kWriter = -1;  // otherwise the number of readers
    std::atomic<int> state_{kFree};
};

}  // namespace frontserver::router::detail
