#pragma once
// Worker threads for page-command tasks, the update loop and uploads.

#include <chrono>
#include <functional>

namespace vantrel {

class Tasks {
public:
    virtual ~Tasks() = default;
    // Runs fn on a worker thread; detached (nothing waits for it).
    virtual void spawn(std::function<void()> fn) = 0;
    // Runs fn on a worker thread once `delay` has passed; no thread waits
    // meanwhile. Any thread.
    virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}  // namespace vantrel
