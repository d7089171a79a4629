#include "upload/upload_run.h"

namespace vantrel {

// Placeholders until the sharing client lands.
Result<std::string> upload_recording(App&, ClipFiles) { return fail("not built yet"); }
CommandReply retry_upload(App&) { return reply_error("not built yet"); }
CommandReply keep_local(App&) { return reply_error("not built yet"); }

}  // namespace vantrel
