#include <glib.h>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/xdg/xdg_services.h"
#include "util/private_dir.h"

namespace vantrel::linux_shell {

namespace {

class XdgFolders : public Folders {
public:
    Result<std::filesystem::path> videos_dir() override {
        // GLib reads user-dirs.dirs; a missing or disabled entry points at home.
        const char* home = g_get_home_dir();
        const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
        if (videos && *videos && (!home || std::filesystem::path(videos) != std::filesystem::path(home))) {
            return std::filesystem::path(videos);
        }
        if (!home || !*home) return fail("no home folder");
        return std::filesystem::path(home) / "Videos";
    }

    Result<std::filesystem::path> app_data_base_dir() override {
        const char* data = g_get_user_data_dir();  // $XDG_DATA_HOME or ~/.local/share
        if (!data || !*data) return fail("no data folder");
        return std::filesystem::path(data);
    }

    Result<std::filesystem::path> recordings_temp_dir() override {
        const char* tmp = g_get_tmp_dir();  // $TMPDIR or /tmp
        const char* cache = g_get_user_cache_dir();  // $XDG_CACHE_HOME or ~/.cache
        return recordings_temp_dir_in(tmp && *tmp ? tmp : "/tmp",
                                      cache && *cache ? std::filesystem::path(cache) : std::filesystem::path());
    }
};

}  // namespace

Result<std::filesystem::path> recordings_temp_dir_in(const std::filesystem::path& tmp,
                                                     const std::filesystem::path& cache) {
    auto shared = own_private_dir(tmp / "vantrel");
    if (shared) return shared;
    // The shared temporary folder is everybody's: another user may hold the
    // name first. The cache folder is this user's alone.
    debug_log(to_string(shared.error()) + "; recordings go to the cache folder");
    if (cache.empty()) return std::unexpected(shared.error());
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);  // a failure shows below
    return own_private_dir(cache / "vantrel");
}

std::unique_ptr<Folders> make_xdg_folders() { return std::make_unique<XdgFolders>(); }

}  // namespace vantrel::linux_shell
