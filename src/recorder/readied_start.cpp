/*
 * Keeps at most one ReadiedStart in AppState. The ready step stores a new one only if the slot is
 * still empty, take empties the slot and hands its contents over, and release takes the contents
 * and drops them.
 */
#include "recorder/readied_start.h"

#include <utility>

namespace vantrel {

void ready_recording_start(App& app) {
    if (app.state->readied_start.get()) return;
    auto readied = std::make_shared<ReadiedStart>();
    if (app.capture) readied->capture = app.capture->ready_capture();
    std::shared_ptr<ReadiedStart> unused;
    {
        std::lock_guard lock(app.state->readied_start.mutex);
        // A concurrent ready may fill the slot after the check at 661. This call's object then
        // moves into unused, which is destroyed after the lock is released.
        if (app.state->readied_start.value) unused = std::move(readied);
        else app.state->readied_start.value = std::move(readied);
    }
}

std::shared_ptr<ReadiedStart> take_readied_start(App& app) {
    std::lock_guard lock(app.state->readied_start.mutex);
    return std::exchange(app.state->readied_start.value, nullptr);
}

void release_recording_start(App& app) {
    // Joined outside the lock: a start that comes meanwhile does not wait.
    std::shared_ptr<ReadiedStart> readied = take_readied_start(app);
    // The object is dropped outside the lock, so its teardown does not block take_readied_start or
    // ready_recording_start.
    readied.reset();
}

}  // namespace vantrel
