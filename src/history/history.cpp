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

namespace vantrel {

namespace {

constexpr std::array<FieldSpec, 3> kFields = {{
    {"url", true},
    {"created", true},
    {"duration", true},
}};

std::mutex& add_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Result<std::vector<Entry>> parse_history(std::string_view text) {
    static const UniqueKeyRule unique = unique_keys_at(1, {"url", "created", "duration"});
    auto doc = parse_strict(text, unique);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_array()) {
        return fail("invalid type: " + std::string(json_type_name(*doc)) + ", expected a sequence");
    }
    std::vector<Entry> out;
    out.reserve(doc->size());
    for (const auto& item : *doc) {
        auto f = record_fields(item, kFields, 3, "struct Entry");
        if (!f) return std::unexpected(f.error());
        auto url = read_string((*f)[0], "url");
        if (!url) return std::unexpected(url.error());
        auto created = read_i64((*f)[1], "created");
        if (!created) return std::unexpected(created.error());
        auto duration = read_f64((*f)[2], "duration");
        if (!duration) return std::unexpected(duration.error());
        out.push_back(Entry{std::move(*url), *created, *duration});
    }
    return out;
}

std::vector<Entry> read_history_file(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    if (!text) return {};
    auto entries = parse_history(*text);
    return entries ? std::move(*entries) : std::vector<Entry>{};
}

std::string format_history(const std::vector<Entry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (i) out += ',';
        out += "{\"url\":";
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
    std::erase_if(entries, [&](const Entry& e) { return e.url == entry.url; });
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > kMaxHistoryEntries) entries.resize(kMaxHistoryEntries);
    return entries;
}

void add_history_entry_at(const std::filesystem::path& path, Entry entry) {
    // Two adds in one process must not both start from the same old list.
    std::lock_guard lock(add_mutex());
    auto entries = with_new_entry(read_history_file(path), std::move(entry));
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
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    add_history_entry_at(*path, Entry{url, now.time_since_epoch().count(), duration});
}

}  // namespace vantrel
