#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

namespace frontserver::server::detail {

// Coroutine frames come from a cache of the calling thread: a connection makes a frame or two
// per request, and each is freed on the thread that made it (a connection never moves between
// threads). Frames larger than the cache serves go to the heap.
[[nodiscard]] void* allocateFrame(std::size_t size);
void freeFrame(void* frame, std::size_t size) noexcept;

template <typename T>
class Task;
class EventLoop;

namespace task_detail {

struct PromiseBase;
// Called by a task the event loop runs on its own (EventLoop::spawn) when it ends, after its
// frame is gone.
void detachedTaskEnded(EventLoop& loop, std::size_t index, std::exception_ptr failure);

struct PromiseBase {
    static void* operator new(std::size_t size) { return allocateFrame(size); }
    static void operator delete(void* frame, std::size_t size) noexcept { freeFrame(frame, size); }

    std::suspend_always initial_suspend() noexcept { return {}; }

    // A task that ends while its awaiter is still starting it simply stops: the awaiter goes on
    // from there, on the same stack (see Task's awaiter). One that ends later, resumed by the
    // event loop, hands control to its awaiter directly.
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            auto& promise = self.promise();
            if (promise.loop != nullptr) {
                EventLoop& owner = *promise.loop;
                const std::size_t index = promise.rootIndex;
                std::exception_ptr escaped = std::move(promise.failure);
                self.destroy();
                detachedTaskEnded(owner, index, std::move(escaped));
                return std::noop_coroutine();
            }
            if (promise.starting) return std::noop_coroutine();
            return promise.continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { failure = std::current_exception(); }

    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr failure;
    // Whether the awaiter is inside its call that starts the task.
    bool starting = false;
    // For a task the event loop runs on its own: the loop, and where it keeps the task.
    EventLoop* loop = nullptr;
    std::size_t rootIndex = 0;
};

template <typename T>
struct Promise : PromiseBase {
    template <typename U>
    void return_value(U&& value) {
        result.emplace(std::forward<U>(value));
    }
    T take() {
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
    std::optional<T> result;
};

template <>
struct Promise<void> : PromiseBase {
    void return_void() noexcept {}
    void take() const {
        if (failure) std::rethrow_exception(failure);
    }
};

}  // namespace task_detail

// GCC 12 can destroy an awaited coroutine's frame while it still runs when the co_await stands
// in a condition, so in the server every co_await is a statement or an initialisation.
//
// A coroutine that starts when it is awaited and resumes its awaiter when it ends, giving its
// result or rethrowing what escaped it. The Task owns the frame: destroying a Task that is
// suspended destroys the coroutine with everything it holds.
template <typename T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : task_detail::Promise<T> {
        Task get_return_object() noexcept {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    // Starts the task with a plain call. Most tasks end without waiting (a request served at
    // once), and then the awaiter goes on without suspending. Handing control over by symmetric
    // transfer instead would leave a frame on the stack for every such task wherever the
    // compiler does not turn the transfer into a tail call (unoptimised and sanitizer builds):
    // a long pipelined burst would overflow the stack.
    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle handle;
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> awaiting) {
                auto& promise = handle.promise();
                promise.continuation = awaiting;
                promise.starting = true;
                handle.resume();
                if (handle.done()) return false;
                promise.starting = false;
                return true;
            }
            T await_resume() { return handle.promise().take(); }
        };
        return Awaiter{handle_};
    }

    // Gives up the frame: the caller destroys it.
    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, {}); }

private:
    explicit Task(Handle handle) noexcept : handle_(handle) {}

    Handle handle_;
};

}  // namespace frontserver::server::detail
