/*
 * Exercises the program's permission grant: the resolved table of plugin commands, the decision
 * made for a call given a window label, a command name and an origin flag, and the glob matcher
 * used for window patterns. One PermissionData is built through a function-local static and shared
 * by every test. Decisions are checked from tables whose rows print their inputs when an
 * expectation fails.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "config/grant.h"

namespace vantrel {
namespace {

// The function-local static is initialised once on first use, so program_grant runs once for all
// tests in this file.
const PermissionData& grant() {
    static const PermissionData data = PermissionData::program_grant();
    return data;
}

TEST(Grant, HoldsTheResolvedTableSortedByKey) {
    const auto entries = grant().grant();
    // The table must hold exactly 93 entries in non-decreasing key order.
    ASSERT_EQ(entries.size(), 93u);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
    for (const auto& e : entries) {
        EXPECT_TRUE(e.key.starts_with("plugin:")) << e.key;
        // Every entry carries the same four window patterns and is limited to local pages.
        EXPECT_EQ(e.window_patterns,
                  (std::vector<std::string>{"border", "camera", "selector-*", "toolbar"}));
        EXPECT_TRUE(e.local_only);
    }
    // find returns a pointer to the entry, or nullptr when the key is absent.
    EXPECT_NE(grant().find("plugin:window|start_dragging"), nullptr);
    EXPECT_NE(grant().find("plugin:window|internal_toggle_maximize"), nullptr);
}

// One decision row: window label, command text, whether the page comes from the app's own origin,
// and the expected decision.
struct Call {
    const char* label;
    const char* command;
    bool own;
    CallDecision expected;
};

TEST(Grant, DecidesCallsByLabelCommandAndOrigin) {
    const Call calls[] = {
        {"selector-0", "plugin:window|start_dragging", true, CallDecision::ShellCommand},
        {"selector-1", "plugin:window|scale_factor", true, CallDecision::ShellCommand},
        {"selector-12", "plugin:app|version", true, CallDecision::ShellCommand},
        {"toolbar", "plugin:window|start_dragging", true, CallDecision::ShellCommand},
        {"camera", "plugin:window|start_dragging", true, CallDecision::ShellCommand},
        {"border", "plugin:event|listen", true, CallDecision::ShellCommand},
        {"camera", "plugin:menu|popup", true, CallDecision::ShellCommand},
        // labels outside the four patterns
        {"selector", "plugin:window|start_dragging", true, CallDecision::Refused},
        {"Toolbar", "plugin:window|start_dragging", true, CallDecision::Refused},
        {"toolbar2", "plugin:window|title", true, CallDecision::Refused},
        {"main", "plugin:app|name", true, CallDecision::Refused},
        // commands that change windows, and every service command
        {"toolbar", "plugin:window|set_size", true, CallDecision::Refused},
        {"toolbar", "plugin:window|close", true, CallDecision::Refused},
        {"camera", "plugin:window|create", true, CallDecision::Refused},
        {"toolbar", "plugin:updater|check", true, CallDecision::Refused},
        {"toolbar", "plugin:autostart|enable", true, CallDecision::Refused},
        {"toolbar", "plugin:global-shortcut|register", true, CallDecision::Refused},
        // exact keys only
        {"toolbar", "plugin:window|start_dragging ", true, CallDecision::Refused},
        {"toolbar", "plugin:window|START_DRAGGING", true, CallDecision::Refused},
        {"toolbar", "plugin:window|start-dragging", true, CallDecision::Refused},
        // pages from elsewhere get nothing
        {"toolbar", "plugin:window|start_dragging", false, CallDecision::Refused},
        {"toolbar", "status", false, CallDecision::Refused},
        // page commands bypass the grant, whatever the window
        {"selector", "selection_done", true, CallDecision::PageCommand},
        {"main", "status", true, CallDecision::PageCommand},
        {"toolbar", "finish_recording", true, CallDecision::PageCommand},
    };
    // The rows show case-sensitive, whole-label matching against the patterns, so "selector" and
    // "Toolbar" are refused. Commands missing from the table are refused even for granted windows,
    // and so are near-miss spellings. Any call from a foreign origin is refused, page commands
    // included. Page command names from the own origin pass for any label.
    for (const auto& c : calls) {
        EXPECT_EQ(grant().decide(c.label, c.command, c.own), c.expected)
            << c.label << " " << c.command << " own=" << c.own;
    }
}

// A star matches any run of characters, including an empty one; every other character must match
// exactly and the whole text must be consumed. For "a*b*c" on "aXXbYc", the first star takes "XX"
// and the second takes "Y". The empty pattern matches only the empty text.
TEST(Grant, GlobStarMatchesAnyRun) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"selector-*", "selector-0", true},   {"selector-*", "selector-12", true},
        {"selector-*", "selector-", true},    {"selector-*", "selector", false},
        {"selector-*", "xselector-1", false}, {"border", "border", true},
        {"border", "borders", false},         {"*", "", true},
        {"a*b*c", "aXXbYc", true},            {"a*b*c", "aXXbYd", false},
        {"*-*", "selector-3", true},          {"", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace vantrel
