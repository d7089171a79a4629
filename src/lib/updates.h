#pragma once
// Update checks: the periodic loop and the user-asked check.

#include "lib/app.h"

namespace vantrel {

bool is_idle(App& app);
void spawn_update_loop(App& app);
void spawn_manual_update_check(App& app);

}  // namespace vantrel
