#pragma once

#include <functional>
#include <utility>

#include "server/detail/event_loop.h"
#include "server/detail/task.h"

namespace frontserver::server::detail {

// Runs task, then after() when it ends by itself (not when the loop destroys it).
inline Task<void> andThen(Task<void> task, std::function<void()> after) {
    co_await std::move(task);
    after();
}

// Spawns task and runs the loop until it ends; what escapes it comes out of run().
inline void runToEnd(EventLoop& loop, Task<void> task) {
    loop.spawn(andThen(std::move(task), [&loop] { loop.stop(); }));
    loop.run();
}

}  // namespace frontserver::server::detail
