#include "util/move_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

namespace {

std::atomic<unsigned> temp_counter{0};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports what close said (a late write error shows here).
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

Error errno_text(int e) { return Error(std::strerror(e)); }

// Copies the bytes of `in` into `out` and flushes them to disk; 0 or an
// errno value.
int copy_synced(Fd& in, Fd& out) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        const char* p = buf.data();
        while (n > 0) {
            ssize_t w = ::write(out.get(), p, static_cast<size_t>(n));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            p += w;
            n -= w;
        }
    }
    if (::fsync(out.get()) != 0) return errno;
    if (out.close() != 0) return errno;
    return 0;
}

// Copies `from` into the new file `to`; 0 or an errno value. A failure
// removes `to` only when this call created it.
int copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return errno;
    int e = copy_synced(in, out);
    if (e != 0) ::unlink(to.c_str());
    return e;
}

// So that a name given to a copy outlives a crash before the source goes.
void sync_folder(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

// Renames `from` to the first free name; the new path, or EEXIST when every
// name is taken, or the first other errno value.
std::expected<std::filesystem::path, int> rename_to_free_name(const std::filesystem::path& from,
                                                              const std::filesystem::path& dir,
                                                              const NameFor& name_for) {
    for (unsigned n = 1; n <= kMaxNameTries; ++n) {
        std::filesystem::path target = dir / name_for(n);
        int e = rename_no_replace(from, target);
        if (e == 0) return target;
        if (e != EEXIST) return std::unexpected(e);
    }
    return std::unexpected(EEXIST);
}

}  // namespace

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
    // A link is refused when the name is taken; then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& source,
                                                const std::filesystem::path& dir,
                                                const NameFor& name_for) {
    auto renamed = rename_to_free_name(source, dir, name_for);
    if (renamed) return *renamed;
    if (renamed.error() == EEXIST) return fail("every name is taken in " + dir.string());

    // Typically the source lies on another file system.
    std::filesystem::path temp = dir / ("." + name_for(1) + ".part-" + std::to_string(::getpid()) +
                                        "-" + std::to_string(temp_counter.fetch_add(1)));
    if (int e = copy_to_new_file(source, temp); e != 0) return std::unexpected(errno_text(e));
    auto placed = rename_to_free_name(temp, dir, name_for);
    if (!placed) {
        ::unlink(temp.c_str());
        if (placed.error() == EEXIST) return fail("every name is taken in " + dir.string());
        return std::unexpected(errno_text(placed.error()));
    }
    sync_folder(dir);
    std::error_code ignored;
    std::filesystem::remove(source, ignored);
    return *placed;
}

NameFor numbered_names(std::string stem, std::string ext) {
    return [stem = std::move(stem), ext = std::move(ext)](unsigned n) {
        return n <= 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
    };
}

}  // namespace vantrel
