#pragma once
// The global keyboard shortcut service. Shortcuts are accelerator texts such
// as "CommandOrControl+Shift+5" (on Linux CommandOrControl is Control).
// Key events of a registered shortcut reach the handler given when the
// service was made, on the main thread: one press (held-key repeats are not
// reported again) and one release. Any thread may register.

#include <string>

#include "util/error.h"

namespace vantrel {

class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // Fails when the text cannot be parsed or another program holds the keys.
    virtual Status register_shortcut(const std::string& accelerator) = 0;
};

}  // namespace vantrel
