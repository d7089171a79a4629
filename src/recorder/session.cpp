#include "recorder/session.h"

namespace vantrel {

// Placeholders until the recording pipeline lands.
Status start_recording(App&, const MonitorEntry&, const Region&) { return fail("not built yet"); }
Result<Recording> take_recording(App& app) {
    std::lock_guard lock(app.state->current_recording.mutex);
    if (!app.state->current_recording.value) return fail("not recording");
    Recording out = std::move(*app.state->current_recording.value);
    app.state->current_recording.value.reset();
    return out;
}
void discard_recording(App&, Recording) {}
CommandReply restart_recording(App&) { return reply_error("not built yet"); }
CommandReply cancel_recording(App&) { return reply_error("not built yet"); }

}  // namespace vantrel
