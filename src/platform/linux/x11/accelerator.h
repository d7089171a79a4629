#pragma once
// Accelerator texts such as "CommandOrControl+Shift+5": modifiers and one
// key joined by "+". Modifier names are case-insensitive; CommandOrControl,
// CmdOrCtrl, Control and Ctrl mean Control; Command, Cmd, Super and Meta
// mean Super; Alt and Option mean Alt. Pure functions; any thread.

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrel::linux_shell {

struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string keysym_name;  // the X keysym name of the key, e.g. "5", "a", "F5", "space"
    bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vantrel::linux_shell
