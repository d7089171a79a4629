#pragma once
// The saved preferences (prefs.json in the application data folder) and the
// "--autostart" scan of the command line.
//
// Reading never fails: a missing, unreadable or unusable file gives the
// defaults of Prefs, and the file is left untouched. save_prefs snapshots
// AppState (camera_settings, then mic_device inside it, the two flags) and
// replaces the file whole (temporary file + rename). Overlapping saves, from
// the main thread and from workers, are ordered by the moment of their
// snapshot: the file always ends with the newest snapshot, never a torn or
// an older one. Every function may be called from any thread; the file
// functions block on disk I/O.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/app_state.h"
#include "util/error.h"

namespace vantrel {

// Parses prefs.json text; an error means the file is unusable.
Result<Prefs> parse_prefs(std::string_view text);
// The file's Prefs, or the defaults when it cannot be read or used.
Prefs read_prefs(const std::filesystem::path& path);
// read_prefs(prefs_path(app)), defaults when the folder cannot be resolved.
Prefs load_prefs(App& app);

// The compact object of the five keys, in their fixed order, no line break.
std::string format_prefs(const Prefs& prefs);
// Replaces the file whole with format_prefs(prefs); does not create folders.
Status write_prefs_file(const std::filesystem::path& path, const Prefs& prefs);

// <application data folder>/prefs.json; the folder is not created.
Result<std::filesystem::path> prefs_path(App& app);
// Writes prefs.json from AppState; failures are dropped (nothing in memory changes).
void save_prefs(App& app);

// Whether one whole argument, program path included, is exactly "--autostart".
bool started_by_autostart(const std::vector<std::string>& args);

}  // namespace vantrel
