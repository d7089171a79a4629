#include "util/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

Error errno_error(const std::string& what) { return Error(what, Error(std::strerror(errno))); }

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    // Unique per process and call, so overlapping writers never share a temporary file.
    std::string temp_name = "." + path.filename().string() + ".tmp." + std::to_string(::getpid()) +
                            "." + std::to_string(temp_counter.fetch_add(1));
    std::filesystem::path temp = dir / temp_name;

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno_error("cannot create " + temp.string()));
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    int saved_errno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved_errno;
        return std::unexpected(errno_error("cannot write " + temp.string()));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        saved_errno = errno;
        ::unlink(temp.c_str());
        errno = saved_errno;
        return std::unexpected(errno_error("cannot replace " + path.string()));
    }
    // The folder is not synced: a rename lost in a crash leaves the old,
    // whole file, and the callers (toggles on the main thread) should not
    // wait for a second disk flush.
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Not blocking on a FIFO put in the file's place; only a plain file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errno_error("cannot open " + path.string()));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        Error err = errno_error("cannot read " + path.string());
        ::close(fd);
        return std::unexpected(err);
    }
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail(path.string() + (S_ISREG(st.st_mode) ? " is too large" : " is not a file"));
    }
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error err = errno_error("cannot read " + path.string());
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return fail(path.string() + " is too large");
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace vantrel
