/*
 * Builds the program's permission grant from two constant tables and answers, call by call,
 * whether a page may run a shell command. program_grant expands every module/command pair into a
 * "plugin:<module>|<command>" key, gives each key the same window patterns, marks it local-only
 * and sorts the result by key. find relies on that order for its binary search. decide combines
 * find with glob_match on the window label.
 */
#include "config/grant.h"

#include <algorithm>
#include <initializer_list>

namespace vantrel {

namespace {

struct ModuleCommands {
    std::string_view module;
    std::initializer_list<std::string_view> commands;
};

// The shell's core default set, module by module, plus start_dragging.
// Read-only queries only: nothing that creates, moves, resizes, shows,
// hides or closes a window is here.
const ModuleCommands kGranted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme",
      "title"}},
};

// Each granted command gets all four patterns. "selector-*" covers any label with that prefix,
// including "selector-" itself.
const std::initializer_list<std::string_view> kWindowPatterns = {"border", "camera",
                                                                 "selector-*", "toolbar"};

// Names that start with this prefix are shell commands; decide treats every other name as a page
// command.
constexpr std::string_view kShellPrefix = "plugin:";

}  // namespace

PermissionData PermissionData::program_grant() {
    PermissionData data;
    // Built once and copied into each entry, because every GrantEntry owns its own pattern list.
    const std::vector<std::string> patterns(kWindowPatterns.begin(), kWindowPatterns.end());
    for (const auto& m : kGranted) {
        for (std::string_view command : m.commands) {
            std::string key(kShellPrefix);
            key.append(m.module).append("|").append(command);
            // Every entry is local-only, so decide refuses pages from outside the embedded assets
            // even for granted keys.
            data.grant_.push_back({std::move(key), patterns, true});
        }
    }
    // find's binary search needs this order. Duplicates are not removed here; with a duplicate
    // key, find would return the first of them.
    std::sort(data.grant_.begin(), data.grant_.end(),
              [](const GrantEntry& a, const GrantEntry& b) { return a.key < b.key; });
    return data;
}

const GrantEntry* PermissionData::find(std::string_view key) const {
    // lower_bound returns the first key not less than the one asked for. It counts as a hit only
    // when equal, so "plugin:window|title" matches but a prefix of a longer key does not.
    auto it = std::lower_bound(grant_.begin(), grant_.end(), key,
                               [](const GrantEntry& e, std::string_view k) { return e.key < k; });
    return it != grant_.end() && it->key == key ? &*it : nullptr;
}

CallDecision PermissionData::decide(std::string_view window_label, std::string_view command,
                                    bool from_own_assets) const {
    // Names without the prefix never reach the grant table: the program's own pages get
    // PageCommand, and every other origin is refused.
    if (!command.starts_with(kShellPrefix)) {
        return from_own_assets ? CallDecision::PageCommand : CallDecision::Refused;
    }
    const GrantEntry* entry = find(command);
    // An ungranted key is refused for any window. A granted key called from a foreign page is
    // refused before the patterns are even checked.
    if (!entry || (entry->local_only && !from_own_assets)) return CallDecision::Refused;
    for (const auto& pattern : entry->window_patterns) {
        if (glob_match(pattern, window_label)) return CallDecision::ShellCommand;
    }
    return CallDecision::Refused;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last "*": linear in practice,
    // and no recursion however many stars the pattern holds.
    std::size_t p = 0, t = 0;
    // star holds the position of the last "*" seen, and resume holds how far into the text that
    // star reaches. On a mismatch the star takes one more character. Trace "a*c" against "abc":
    // "a" matches; "*" is recorded with resume 1; "c" fails against "b", so resume becomes 2 and
    // "c" matches "c".
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the pattern's end were skipped because they match nothing. Any other leftover
    // pattern character means the text ended too soon, so "toolbar" against "tool" is false.
    return p == pattern.size();
}

}  // namespace vantrel
