#include "recorder/max_length.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/tasks.h"
#include "recorder/finish.h"
#include "recorder/recorder.h"

namespace vantrel {

namespace {

void look_again(App& app, uint64_t serial, MonoDuration after) {
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(after);
    app.tasks->spawn_after(delay, [&app, serial] { check_max_length(app, serial); });
}

}  // namespace

void watch_max_length(App& app, uint64_t serial) {
    if (!app.tasks) return;
    look_again(app, serial, std::chrono::milliseconds(app.max_recording_ms) + kMaxLengthGrace);
}

std::optional<MonoDuration> max_length_due_in(const Recording& rec, MonoInstant now, MonoDuration max) {
    if (capture_failure(rec)) return std::nullopt;
    const MonoDuration recorded = recorded_time(rec, now);
    if (recorded < max) return max - recorded + kMaxLengthGrace;
    // The time reached the maximum `recorded - max` before it stopped
    // counting: now, or when the pause began.
    const MonoInstant end = rec.pause_start ? *rec.pause_start : now;
    const MonoInstant due = end - (recorded - max) + kMaxLengthGrace;
    return due > now ? due - now : MonoDuration::zero();
}

void check_max_length(App& app, uint64_t serial) {
    const MonoDuration max = std::chrono::milliseconds(app.max_recording_ms);
    std::optional<Recording> taken;
    {
        std::lock_guard flow(app.state->flow.mutex);
        std::optional<MonoDuration> due_in;
        {
            std::lock_guard lock(app.state->current_recording.mutex);
            const auto& current = app.state->current_recording;
            if (current.stored != serial || !current.value) return;
            due_in = max_length_due_in(*current.value, app.now(), max);
        }
        if (!due_in) return;
        if (*due_in > MonoDuration::zero()) {
            look_again(app, serial, *due_in);
            return;
        }
        taken = take_for_finish(app);
        // The clip of an earlier recording is still on its way (a Cancel
        // while it was saved let this one start): its finish ends soon.
        if (!taken) {
            look_again(app, serial, kMaxLengthGrace);
            return;
        }
    }
    if (std::getenv("VANTREL_DEBUG")) {
        std::fprintf(stderr, "vantrel: the recording ran past its maximum length; finishing it\n");
    }
    (void)finish_taken(app, std::move(*taken));
}

}  // namespace vantrel
