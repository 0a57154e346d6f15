#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <queue>
#include <vector>

#include "http/file_descriptor.h"
#include "server/detail/task.h"

namespace frontserver::server::detail {

class EventLoop;

// A descriptor registered with one event loop, and the coroutine waiting on it.
//
// The registration is edge-triggered and made once, for reading, writing and the peer's close
// (EPOLLRDHUP), so that no wait ever costs a call to re-arm it. The price of edges is that one
// that comes while nobody waits is not repeated: the watch remembers it as "ready" until its
// owner says otherwise. The rule for owners: try the call first, and only when it reports
// EAGAIN (or a short read while peerClosed() is false: the peer's close always comes with an
// edge of its own) clear the readiness and wait.
//
// One coroutine at a time waits on a watch. Used on its loop's thread only. The watch does not
// own the descriptor and must be destroyed before it is closed.
class Watch {
public:
    enum class Kind {
        // A descriptor of this loop alone, which nothing duplicates: closing it ends the
        // registration, so the watch's end costs no call.
        Own,
        // A listener several loops wait on: a connection wakes only one of the loops asleep on
        // it (EPOLLEXCLUSIVE), and a busy one still finds it ready when it next looks. Only
        // readability is watched, and the registration ends with the watch.
        SharedListener,
    };

    // Registers fd with loop; ok() is false (errno set) when epoll refused.
    Watch(EventLoop& loop, int fd, Kind kind = Kind::Own);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    [[nodiscard]] bool ok() const { return registered_; }
    [[nodiscard]] int fd() const { return fd_; }

    [[nodiscard]] bool readable() const { return readable_; }
    [[nodiscard]] bool writable() const { return writable_; }
    // The peer has finished sending, or the connection failed: reading will say which.
    [[nodiscard]] bool peerClosed() const { return peerClosed_; }
    void clearReadable() { readable_ = false; }
    void clearWritable() { writable_ = false; }

    // Awaitables that complete once the descriptor is readable (or writable): at once when an
    // edge has come since the readiness was last cleared.
    [[nodiscard]] auto untilReadable() { return Waiter{*this, false}; }
    [[nodiscard]] auto untilWritable() { return Waiter{*this, true}; }

private:
    friend class EventLoop;
    struct Waiter {
        Watch& watch;
        bool writing;
        bool await_ready() const noexcept { return writing ? watch.writable_ : watch.readable_; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept {
            (writing ? watch.writer_ : watch.reader_) = waiting;
        }
        void await_resume() const noexcept {}
    };
    void onEvents(std::uint32_t events);

    // Kept small: every idle connection holds one.
    EventLoop& loop_;
    int fd_;
    bool shared_ : 1;
    bool registered_ : 1;
    bool readable_ : 1;
    bool writable_ : 1;
    bool peerClosed_ : 1;
    std::coroutine_handle<> reader_;
    std::coroutine_handle<> writer_;
};

// One thread's event loop: epoll, edge-triggered, with the few things a server needs on top of
// readiness (Watch): timers, a turn for everything else (yield), a wake-up from another thread,
// and coroutines it owns (spawn).
//
// Every member but wake() and stop() is for the loop's own thread.
class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Check ok() (errno set when it is false) before use.
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    [[nodiscard]] bool ok() const { return epoll_ && wakeFd_; }

    // Runs until stop(). Throws std::system_error when epoll fails.
    void run();
    // Ends run() soon after, from any thread. The loop's coroutines stay as they are until
    // destroyCoroutines() or the loop's destruction.
    void stop();
    // Makes run() call the wake handler soon after, from any thread. Several wakes before the
    // handler runs make one call.
    void wake();
    void setWakeHandler(std::function<void()> handler) { onWake_ = std::move(handler); }

    // Runs task as a coroutine of the loop's own, from the loop's next turn, and frees it when
    // it ends. What escapes it ends run(), which rethrows it: a task that may fail on its own
    // catches what it throws.
    void spawn(Task<void> task);
    // Destroys every coroutine the loop still holds, and with them what they own.
    void destroyCoroutines();
    [[nodiscard]] std::size_t coroutineCount() const { return roots_.size(); }

    // Awaitables: the rest of the loop's ready work goes first (yield), or a time passes.
    [[nodiscard]] auto yield() { return Resume{*this}; }
    [[nodiscard]] auto sleepFor(Clock::duration delay) {
        return Sleep{*this, Clock::now() + delay};
    }

private:
    friend class Watch;
    friend void task_detail::detachedTaskEnded(EventLoop&, std::size_t, std::exception_ptr);
    struct Resume {
        EventLoop& loop;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { loop.ready_.push_back(waiting); }
        void await_resume() const noexcept {}
    };
    struct Sleep {
        EventLoop& loop;
        Clock::time_point until;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) {
            loop.timers_.push({until, loop.timerSequence_++, waiting});
        }
        void await_resume() const noexcept {}
    };
    struct Timer {
        Clock::time_point due;
        std::uint64_t sequence;  // equal times fire in the order they were set
        std::coroutine_handle<> waiting;
        bool operator>(const Timer& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    void forget(std::size_t index, std::exception_ptr failure);
    [[nodiscard]] int waitMilliseconds() const;
    void dispatch(int count);
    void fireTimers();
    void runReady();

    http::FileDescriptor epoll_;
    http::FileDescriptor wakeFd_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wakePending_{false};
    std::function<void()> onWake_;
    std::vector<std::coroutine_handle<>> ready_;
    std::vector<std::coroutine_handle<>> running_;  // the turn being run, out of ready_
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::uint64_t timerSequence_ = 0;
    std::vector<Task<void>::Handle> roots_;
    // What escaped a spawned task, for run() to rethrow.
    std::exception_ptr failure_;
};

}  // namespace frontserver::server::detail
