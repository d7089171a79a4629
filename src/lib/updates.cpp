#include "lib/updates.h"

namespace vantrel {

// Placeholders until the update checks land.
bool is_idle(App&) { return false; }
void spawn_update_loop(App&) {}
void spawn_manual_update_check(App&) {}

}  // namespace vantrel
