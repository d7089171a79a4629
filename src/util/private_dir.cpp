/*
 * Makes sure a folder exists and belongs to this user alone: it is created with mode 0700, then
 * opened without following links, and through that one descriptor its owner is checked and access
 * for others is removed.
 */
#include "util/private_dir.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

Result<std::filesystem::path> own_private_dir(const std::filesystem::path& dir) {
    // A folder that already exists is not an error here; the checks below vet it. The umask can
    // only drop bits from 0700.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("could not create " + dir.string(), Error(std::strerror(errno)));
    }
    // Checked and changed through one descriptor, so a link put in its place
    // meanwhile is refused rather than followed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return fail(dir.string() + " is not a folder");
        return fail("could not open " + dir.string(), Error(std::strerror(errno)));
    }
    struct stat st{};
    Status status;
    if (::fstat(fd, &st) != 0) {
        status = fail("could not inspect " + dir.string(), Error(std::strerror(errno)));
    } else if (st.st_uid != ::geteuid()) {
        status = fail(dir.string() + " belongs to another user");
    } else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        status = fail("could not make " + dir.string() + " private", Error(std::strerror(errno)));
    }
    ::close(fd);
    if (!status) return std::unexpected(status.error());
    return dir;
}

}  // namespace vantrel
