#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/xdg/xdg_services.h"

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
        std::filesystem::path dir = std::filesystem::path(tmp ? tmp : "/tmp") / "vantrel";
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("could not create " + dir.string(), Error(std::strerror(errno)));
        }
        struct stat st{};
        if (lstat(dir.c_str(), &st) != 0) {
            return fail("could not inspect " + dir.string(), Error(std::strerror(errno)));
        }
        // Another user could have made the folder first, or put a link there.
        if (!S_ISDIR(st.st_mode)) return fail(dir.string() + " is not a folder");
        if (st.st_uid != getuid()) return fail(dir.string() + " belongs to another user");
        if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) {
            return fail("could not make " + dir.string() + " private", Error(std::strerror(errno)));
        }
        return dir;
    }
};

}  // namespace

std::unique_ptr<Folders> make_xdg_folders() { return std::make_unique<XdgFolders>(); }

}  // namespace vantrel::linux_shell
