#pragma once
// The recent-clips history: history.json in the application data folder, a
// JSON array of entries, newest first. It is read anew by every user and
// never cached.
//
// Reading never fails: any fault (no folder, no file, malformed JSON, one bad
// entry, a file over 1 MiB) gives an empty list and leaves the file alone.
// Writing replaces the file whole (temporary file + rename), so a reader sees
// the old list or the new one, never a torn file. A file that is there but
// does not read as a history is never written over: adding a link first
// renames it to history.json.damaged (or "history.json.damaged (2)" ...),
// and its entries that do read go on in the new list.
// add_history_entry serialises its read-modify-write within the process. All
// functions block on file I/O and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "util/error.h"

namespace vantrel {

struct Entry {
    std::string url;
    int64_t created = 0;  // Unix seconds, UTC
    double duration = 0.0;  // seconds, pauses excluded
    bool operator==(const Entry&) const = default;
};

inline constexpr std::size_t kMaxHistoryEntries = 10;
// A larger file is not read and counts as damaged.
inline constexpr std::size_t kMaxHistoryBytes = 1 << 20;

// Parses history.json text; an error means the whole history is unusable.
Result<std::vector<Entry>> parse_history(std::string_view text);
// The elements of a history array that read as entries, the others left
// out; none when the text is not a JSON array.
std::vector<Entry> readable_entries(std::string_view text);
// The entries of the file, or why it is missing, unreadable or unusable.
Result<std::vector<Entry>> read_history(const std::filesystem::path& path);
// The entries of the file, or none when it cannot be read or used.
std::vector<Entry> read_history_file(const std::filesystem::path& path);
// The compact array form ("[]" when empty); durations keep ".0" when whole.
std::string format_history(const std::vector<Entry>& entries);
// Replaces the file whole; does not create folders.
Status write_history_file(const std::filesystem::path& path, const std::vector<Entry>& entries);
// The list with every entry of the same url removed, `entry` first, at most
// kMaxHistoryEntries long.
std::vector<Entry> with_new_entry(std::vector<Entry> entries, Entry entry);
// Reads the file at `path`, adds `entry`, creates the folder and writes the
// file; every failure is dropped. A damaged file is renamed aside first.
void add_history_entry_at(const std::filesystem::path& path, Entry entry);

// <application data folder>/history.json; the folder is not created.
Result<std::filesystem::path> history_path(App& app);
// Newest first; empty on any failure.
std::vector<Entry> load_history(App& app);
// Records the link of an uploaded clip, stamped with the current UTC time in
// whole seconds. Never fails (failures leave the old file in place).
void add_history_entry(App& app, const std::string& url, double duration);

}  // namespace vantrel
