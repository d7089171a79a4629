/*
 * Parses, formats, reads and saves the preferences JSON file in the application data folder.
 * Reading falls back to the default Prefs on any failure, and parsing rejects repeated top-level
 * keys. Saving copies the state under its locks, draws a sequence number there, and writes the
 * file atomically only when no newer snapshot was already written to that path.
 */
#include "core/prefs.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "util/atomic_file.h"
#include "util/json_strict.h"

namespace vantrel {

namespace {

constexpr std::array<FieldSpec, 5> kFields = {{
    {"system_audio", true},
    {"mic", true},
    {"mic_device", false},
    {"camera", false},
    {"camera_name", false},
}};

// Orders overlapping saves. A sequence number is drawn while the snapshot's
// locks are held, so numbers follow snapshot order; a writer whose number is
// older than the one last written to that path drops its write.
struct SaveOrder {
    std::atomic<uint64_t> next{1};
    std::mutex mutex;
    std::map<std::filesystem::path, uint64_t> last_written;  // guarded by mutex
};

SaveOrder& save_order() {
    static SaveOrder order;
    return order;
}

}  // namespace

Result<Prefs> parse_prefs(std::string_view text) {
    static const UniqueKeyRule unique =
        unique_keys_at(0, {"system_audio", "mic", "mic_device", "camera", "camera_name"});
    auto doc = parse_strict(text, unique);
    if (!doc) return std::unexpected(doc.error());
    // f holds the fields in kFields order, so f[0] to f[4] below are system_audio, mic,
    // mic_device, camera and camera_name.
    auto fields = record_fields(*doc, kFields, 3, "struct Prefs");
    if (!fields) return std::unexpected(fields.error());
    const auto& f = *fields;

    Prefs p;
    auto system_audio = read_bool(f[0], "system_audio");
    if (!system_audio) return std::unexpected(system_audio.error());
    auto mic = read_bool(f[1], "mic");
    if (!mic) return std::unexpected(mic.error());
    auto mic_device = read_optional_string(f[2], "mic_device");
    if (!mic_device) return std::unexpected(mic_device.error());
    // An absent camera field leaves camera false; a present one must read as a boolean.
    bool camera = false;
    if (f[3]) {
        auto c = read_bool(f[3], "camera");
        if (!c) return std::unexpected(c.error());
        camera = *c;
    }
    auto camera_name = read_optional_string(f[4], "camera_name");
    if (!camera_name) return std::unexpected(camera_name.error());

    p.system_audio = *system_audio;
    p.mic = *mic;
    p.mic_device = std::move(*mic_device);
    p.camera = camera;
    p.camera_name = std::move(*camera_name);
    return p;
}

Prefs read_prefs(const std::filesystem::path& path) {
    // The read is given a limit of 1u << 20 = 1,048,576 bytes; any read or parse failure yields
    // the default Prefs rather than an error.
    auto text = read_whole_file(path, 1u << 20);
    if (!text) return Prefs{};
    auto prefs = parse_prefs(*text);
    return prefs ? *prefs : Prefs{};
}

Result<std::filesystem::path> prefs_path(App& app) {
    auto dir = app_data_dir(app);
    if (!dir) return std::unexpected(dir.error());
    return *dir / "prefs.json";
}

Prefs load_prefs(App& app) {
    auto path = prefs_path(app);
    return path ? read_prefs(*path) : Prefs{};
}

std::string format_prefs(const Prefs& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["system_audio"] = p.system_audio;
    j["mic"] = p.mic;
    // An absent value is written as null, so all five keys appear in every saved file.
    j["mic_device"] = p.mic_device ? nlohmann::ordered_json(*p.mic_device) : nullptr;
    j["camera"] = p.camera;
    j["camera_name"] = p.camera_name ? nlohmann::ordered_json(*p.camera_name) : nullptr;
    return dump_compact(j);
}

Status write_prefs_file(const std::filesystem::path& path, const Prefs& prefs) {
    return replace_file_atomically(path, format_prefs(prefs));
}

void save_prefs(App& app) {
    if (!app.state) return;
    AppState& st = *app.state;
    Prefs snap;
    uint64_t seq = 0;
    {
        std::lock_guard cam(st.camera_settings.mutex);
        snap.system_audio = st.system_audio->load();
        snap.mic = st.mic->load();
        {
            std::lock_guard dev(st.mic_device->mutex);
            snap.mic_device = st.mic_device->value;
        }
        snap.camera = st.camera_settings.value.camera;
        snap.camera_name = st.camera_settings.value.camera_name;
        seq = save_order().next.fetch_add(1);
    }

    auto path = prefs_path(app);
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);  // a failure shows at the write

    SaveOrder& order = save_order();
    // The check and the write share one mutex, so writers never interleave on the file.
    std::lock_guard lock(order.mutex);
    // operator[] inserts 0 for a new path, and numbers start at 1, so the first save to a path
    // always passes the check.
    uint64_t& last = order.last_written[*path];
    if (seq < last) return;  // a newer snapshot is already on disk
    // last advances only on success: if save 6 writes before save 5, 5 returns; if 6 fails, 5 may
    // still write.
    if (write_prefs_file(*path, snap)) last = seq;
}

// Matches an exact --autostart anywhere in args, including the program path in front.
bool started_by_autostart(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--autostart") return true;
    }
    return false;
}

}  // namespace vantrel
