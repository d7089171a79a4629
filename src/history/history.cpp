/*
 * Reads, writes and updates the recent-clips list. Text goes through parse_history_array, then
 * parse_entry for each element. parse_history rejects the whole list on one bad element, while
 * readable_entries keeps the good ones to salvage a damaged file. add_history_entry_at joins the
 * parts under a process-wide mutex: it reads, salvages and moves a damaged file aside when needed,
 * applies with_new_entry, then replaces the file through write_history_file.
 */
#include "history/history.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "util/atomic_file.h"
#include "util/float_format.h"
#include "util/json_strict.h"
#include "util/move_file.h"

namespace vantrel {

namespace {

// parse_entry takes the fields that record_fields returns by their position in this table: 0 url,
// 1 created, 2 duration.
constexpr std::array<FieldSpec, 3> kFields = {{
    {"url", true},
    {"created", true},
    {"duration", true},
}};

// A function-local static, so it is built on first use and shared by every add in the process.
std::mutex& add_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

namespace {

Result<nlohmann::json> parse_history_array(std::string_view text) {
    // Built once and reused; it names the three entry keys for parse_strict.
    static const UniqueKeyRule unique = unique_keys_at(1, {"url", "created", "duration"});
    auto doc = parse_strict(text, unique);
    if (!doc) return std::unexpected(doc.error());
    // Any other top-level JSON value, an object for example, makes the whole text unusable.
    if (!doc->is_array()) {
        return fail("invalid type: " + std::string(json_type_name(*doc)) + ", expected a sequence");
    }
    return doc;
}

Result<Entry> parse_entry(const nlohmann::json& item) {
    auto f = record_fields(item, kFields, 3, "struct Entry");
    if (!f) return std::unexpected(f.error());
    auto url = read_string((*f)[0], "url");
    if (!url) return std::unexpected(url.error());
    auto created = read_i64((*f)[1], "created");
    if (!created) return std::unexpected(created.error());
    auto duration = read_f64((*f)[2], "duration");
    if (!duration) return std::unexpected(duration.error());
    return Entry{std::move(*url), *created, *duration};
}

}  // namespace

Result<std::vector<Entry>> parse_history(std::string_view text) {
    auto doc = parse_history_array(text);
    if (!doc) return std::unexpected(doc.error());
    std::vector<Entry> out;
    out.reserve(doc->size());
    for (const auto& item : *doc) {
        auto entry = parse_entry(item);
        // One bad element fails the whole list, which is what makes add_history_entry_at treat the
        // file as damaged.
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

std::vector<Entry> readable_entries(std::string_view text) {
    std::vector<Entry> out;
    auto doc = parse_history_array(text);
    if (!doc) return out;
    for (const auto& item : *doc) {
        if (auto entry = parse_entry(item)) out.push_back(std::move(*entry));
    }
    return out;
}

Result<std::vector<Entry>> read_history(const std::filesystem::path& path) {
    // The file this program writes stays well under 10 kB: a larger one is
    // not its history, and the tray menu reads it on the main thread.
    auto text = read_whole_file(path, kMaxHistoryBytes);
    if (!text) return std::unexpected(text.error());
    return parse_history(*text);
}

std::vector<Entry> read_history_file(const std::filesystem::path& path) {
    auto entries = read_history(path);
    return entries ? std::move(*entries) : std::vector<Entry>{};
}

std::string format_history(const std::vector<Entry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (i) out += ',';
        out += "{\"url\":";
        // The url goes through the JSON encoder, so quotes and control characters are escaped;
        // created and duration go in as bare numbers, as in
        // {"url":"a","created":5,"duration":3.0}.
        out += dump_compact(nlohmann::json(e.url));
        out += ",\"created\":";
        out += std::to_string(e.created);
        out += ",\"duration\":";
        out += format_float(e.duration);
        out += '}';
    }
    out += ']';
    return out;
}

Status write_history_file(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    return replace_file_atomically(path, format_history(entries));
}

std::vector<Entry> with_new_entry(std::vector<Entry> entries, Entry entry) {
    // Example: in a full list of ten that already holds the url third, the list drops to nine,
    // gains the entry in front and is ten again. With a new url it grows to eleven, and the last,
    // oldest entry is cut.
    std::erase_if(entries, [&](const Entry& e) { return e.url == entry.url; });
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > kMaxHistoryEntries) entries.resize(kMaxHistoryEntries);
    return entries;
}

void add_history_entry_at(const std::filesystem::path& path, Entry entry) {
    // Two adds in one process must not both start from the same old list.
    std::lock_guard lock(add_mutex());
    // A missing file and a damaged one both fail here; symlink_status below tells them apart.
    auto stored = read_history(path);
    if (!stored) {
        std::error_code ec;
        auto type = std::filesystem::symlink_status(path, ec).type();
        if (type != std::filesystem::file_type::not_found) {
            // What stands there may hold links that a person or another
            // version wrote: the entries that read go on in the new list,
            // and the file itself is kept beside it. When it cannot be
            // kept, the new list is not written.
            auto text = read_whole_file(path, kMaxHistoryBytes);
            // A file over kMaxHistoryBytes fails this read too, so it is moved aside with nothing
            // salvaged.
            stored = text ? readable_entries(*text) : std::vector<Entry>{};
            // Takes the first free name among history.json.damaged and its numbered forms, in the
            // same folder.
            auto aside = move_to_free_name(path, path.parent_path(),
                                           numbered_names(path.filename().string() + ".damaged", ""));
            // Writing now would overwrite the only copy of the damaged file.
            if (!aside) return;
        } else {
            stored = std::vector<Entry>{};
        }
    }
    auto entries = with_new_entry(std::move(*stored), std::move(entry));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows at the write
    (void)write_history_file(path, entries);
}

Result<std::filesystem::path> history_path(App& app) {
    auto dir = app_data_dir(app);
    if (!dir) return std::unexpected(dir.error());
    return *dir / "history.json";
}

std::vector<Entry> load_history(App& app) {
    auto path = history_path(app);
    return path ? read_history_file(*path) : std::vector<Entry>{};
}

void add_history_entry(App& app, const std::string& url, double duration) {
    auto path = history_path(app);
    if (!path) return;
    // Floored to whole seconds before the count is taken, so created holds whole seconds as Entry
    // documents.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    add_history_entry_at(*path, Entry{url, now.time_since_epoch().count(), duration});
}

}  // namespace vantrel
