#include "server/detail/task.h"

#include <array>
#include <new>
#include <vector>

namespace frontserver::server::detail {
namespace {

// Frames are cached by size in steps of this many bytes: small steps, since an idle
// connection's whole cost is one frame and what its size is rounded up to.
constexpr std::size_t kFrameGrain = 16;
constexpr std::size_t kLargestCachedFrame = 1024;
// Enough for the frames that come and go within a request on a busy worker; a thread keeps
// at most this many of each size.
constexpr std::size_t kCachedPerSize = 32;

// Every frame of a cached size is allocated at its slot's full size, so any of them can be
// reused for any frame of the slot.
std::size_t bytesOf(std::size_t slot) {
    return (slot + 1) * kFrameGrain;
}

class FrameCache {
public:
    FrameCache() { state_ = State::Alive; }
    ~FrameCache() {
        state_ = State::Gone;
        for (auto& frames : free_)
            for (void* frame : frames) ::operator delete(frame);
    }
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    // A frame may be made or freed while the thread ends, after its cache is gone.
    static bool gone() { return state_ == State::Gone; }

    void* take(std::size_t slot) {
        auto& frames = free_[slot];
        if (frames.empty()) return ::operator new(bytesOf(slot));
        void* frame = frames.back();
        frames.pop_back();
        return frame;
    }
    void give(void* frame, std::size_t slot) {
        auto& frames = free_[slot];
        if (frames.size() >= kCachedPerSize) return ::operator delete(frame);
        try {
            frames.reserve(kCachedPerSize);
        } catch (const std::bad_alloc&) {
            return ::operator delete(frame);
        }
        frames.push_back(frame);
    }

private:
    enum class State : unsigned char { Unborn, Alive, Gone };
    static thread_local State state_;
    std::array<std::vector<void*>, kLargestCachedFrame / kFrameGrain> free_;
};

thread_local FrameCache::State FrameCache::state_ = FrameCache::State::Unborn;

FrameCache& cache() {
    thread_local FrameCache instance;
    return instance;
}

std::size_t slotOf(std::size_t size) {
    return (size + kFrameGrain - 1) / kFrameGrain - 1;
}

}  // namespace

void* allocateFrame(std::size_t size) {
    if (size == 0 || size > kLargestCachedFrame) return ::operator new(size);
    if (FrameCache::gone()) return ::operator new(bytesOf(slotOf(size)));
    return cache().take(slotOf(size));
}

void freeFrame(void* frame, std::size_t size) noexcept {
    if (size == 0 || size > kLargestCachedFrame || FrameCache::gone()) {
        ::operator delete(frame);
        return;
    }
    cache().give(frame, slotOf(size));
}

}  // namespace frontserver::server::detail
