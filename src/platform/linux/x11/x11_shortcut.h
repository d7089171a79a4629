#pragma once
// The global shortcut over X11: XGrabKey on the root window for the
// shortcut's modifiers plus each combination of Lock and NumLock, events
// read by a GDK event filter on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/shortcut.h"

namespace vantrel::linux_shell {

std::unique_ptr<GlobalShortcut> make_x11_shortcut(
    std::function<void(const std::string& accelerator, bool pressed)> on_key);

}  // namespace vantrel::linux_shell
