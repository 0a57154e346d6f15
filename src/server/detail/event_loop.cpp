#include "server/detail/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace frontserver::server::detail {
namespace {

// Events taken from epoll in one call; more wait for the next turn.
constexpr int kEventsPerTurn = 256;

}  // namespace

Watch::Watch(EventLoop& loop, int fd, Kind kind)
    : loop_(loop),
      fd_(fd),
      shared_(kind == Kind::SharedListener),
      registered_(false),
      readable_(true),
      writable_(true),
      peerClosed_(false) {
    epoll_event event{};
    event.events = kind == Kind::SharedListener ? EPOLLIN | EPOLLET | EPOLLEXCLUSIVE
                                                : EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = this;
    registered_ = ::epoll_ctl(loop.epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

Watch::~Watch() {
    // The descriptor stays open for the other loops: its events must stop naming this watch.
    if (registered_ && shared_) (void)::epoll_ctl(loop_.epoll_.get(), EPOLL_CTL_DEL, fd_, nullptr);
}

void Watch::onEvents(std::uint32_t events) {
    // An error or a hang-up ends both directions: the next call on the descriptor reports it.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        readable_ = true;
        if (reader_) loop_.ready_.push_back(std::exchange(reader_, {}));
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        writable_ = true;
        if (writer_) loop_.ready_.push_back(std::exchange(writer_, {}));
    }
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) peerClosed_ = true;
}

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!ok()) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.ptr = nullptr;  // the wake-up
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeFd_.get(), &event) != 0)
        wakeFd_ = http::FileDescriptor();
}

EventLoop::~EventLoop() {
    destroyCoroutines();
}

void EventLoop::stop() {
    stopping_.store(true, std::memory_order_release);
    wake();
}

void EventLoop::wake() {
    if (wakePending_.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    // The counter cannot overflow: it is read on every wake-up. A failed write could only be
    // EAGAIN at that limit.
    (void)!::write(wakeFd_.get(), &one, sizeof one);
}

void EventLoop::run() {
    epoll_event events[kEventsPerTurn];
    while (!stopping_.load(std::memory_order_acquire)) {
        const int count = ::epoll_wait(epoll_.get(), events, kEventsPerTurn, waitMilliseconds());
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "epoll_wait");
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.ptr != nullptr) {
                static_cast<Watch*>(events[i].data.ptr)->onEvents(events[i].events);
                continue;
            }
            std::uint64_t wakes = 0;
            (void)!::read(wakeFd_.get(), &wakes, sizeof wakes);  // EAGAIN: already read
            // Cleared before the handler runs, and by an exchange: a waker that found the flag
            // still set relies on the handler seeing what it did before, and a stop() on the
            // loop seeing its flag.
            wakePending_.exchange(false, std::memory_order_acq_rel);
            if (onWake_ && !stopping_.load(std::memory_order_acquire)) onWake_();
        }
        fireTimers();
        runReady();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

// Waits no longer than the next timer, and not at all while work is ready.
int EventLoop::waitMilliseconds() const {
    if (!ready_.empty()) return 0;
    if (timers_.empty()) return -1;
    const auto left = timers_.top().due - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up: waking before the timer is due would only make another turn.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

void EventLoop::fireTimers() {
    if (timers_.empty()) return;
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.top().due <= now) {
        ready_.push_back(timers_.top().waiting);
        timers_.pop();
    }
}

// Runs what was ready when the turn began: what becomes ready meanwhile (a yield) waits for
// the next turn, after epoll has been asked for news.
void EventLoop::runReady() {
    running_.swap(ready_);
    for (std::size_t i = 0; i < running_.size(); ++i) running_[i].resume();
    running_.clear();
}

void EventLoop::spawn(Task<void> task) {
    auto root = task.release();
    root.promise().loop = this;
    root.promise().rootIndex = roots_.size();
    roots_.push_back(root);
    ready_.push_back(root);
}

void EventLoop::forget(std::size_t index, std::exception_ptr failure) {
    // The task's frame is gone already; the last one takes its place.
    if (index + 1 != roots_.size()) {
        roots_[index] = roots_.back();
        roots_[index].promise().rootIndex = index;
    }
    roots_.pop_back();
    if (failure && !failure_) failure_ = std::move(failure);
}

namespace task_detail {

void detachedTaskEnded(EventLoop& loop, std::size_t index, std::exception_ptr failure) {
    loop.forget(index, std::move(failure));
}

}  // namespace task_detail

void EventLoop::destroyCoroutines() {
    ready_.clear();
    running_.clear();
    while (!timers_.empty()) timers_.pop();
    // A coroutine's destruction may not start or end others, but it may close descriptors and
    // so touch nothing of the loop but its own watches.
    auto roots = std::move(roots_);
    roots_.clear();
    for (auto root : roots) root.destroy();
}

}  // namespace frontserver::server::detail
