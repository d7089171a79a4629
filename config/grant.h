#pragma once
// Which of the shell's own commands ("plugin:<module>|<command>") the pages
// may call. The grant is resolved once from constants: a table sorted by key
// whose entries each carry the window label patterns they apply to. Page
// commands of the program are outside it. Read-only after construction; any
// thread may query it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct GrantEntry {
    std::string key;                          // "plugin:window|start_dragging"
    std::vector<std::string> window_patterns; // glob patterns of window labels
    bool local_only = true;                   // only pages from the embedded assets
};

enum class CallDecision {
    ShellCommand,  // carry out the shell's own command
    PageCommand,   // hand to the program's command router
    Refused,       // reject the page's call
};

class PermissionData {
public:
    // The program's grant: the core default set plus window dragging, for the
    // windows "border", "camera", "selector-*" and "toolbar".
    static PermissionData program_grant();

    std::span<const GrantEntry> grant() const { return grant_; }
    const GrantEntry* find(std::string_view key) const;  // null when not granted

    // A name that begins with "plugin:" is a shell command: carried out only
    // when its exact key is granted, the label matches one of the entry's
    // patterns and the page is the program's own. Any other name is a page
    // command, routed for the program's own pages and refused for others.
    CallDecision decide(std::string_view window_label, std::string_view command,
                        bool from_own_assets) const;

private:
    std::vector<GrantEntry> grant_;  // sorted by key, keys unique
};

// "*" stands for any run of characters (also none); every other character
// matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vantrel
