#include "recorder/finish.h"

namespace vantrel {

// Placeholder until finishing lands.
CommandReply finish_recording(App&) { return reply_error("not built yet"); }

}  // namespace vantrel
