/*
 * Prepares and starts the installer of a downloaded update. passive_install_command builds its
 * command line, write_installer stores the bytes in a new private folder, and start_installer
 * launches the command as a detached process. remove_installer deletes the file and its folder.
 * Only the "passive" mode for a plain build ("unknown" kind) is accepted. remove_installer derives
 * the folder from the path, so it expects the path that write_installer returned.
 */
#include "platform/linux/updater/updater_install.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::updater {

namespace {

Error system_error(int err) { return Error(std::strerror(err)); }

// Loops until every byte is written, since write may take fewer than asked; EINTR retries, and any
// other error stops with errno's message.
Status write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> passive_install_command(std::string_view installer_kind,
                                                         std::string_view install_mode,
                                                         const std::string& installer_path) {
    if (install_mode != "passive") {
        return fail("the install mode \"" + std::string(install_mode) + "\" is not supported");
    }
    // Every other kind, including an empty one, fails.
    if (installer_kind == "unknown") {
        return std::vector<std::string>{installer_path, "--passive"};
    }
    return fail("updates cannot be installed into a build packaged as \"" + std::string(installer_kind) +
                "\"");
}

Result<std::string> write_installer(std::span<const uint8_t> bytes) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; unset, empty or relative values fall back
    // to /tmp.
    std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    std::string folder = base + "/vantrel-update-XXXXXX";
    // mkdtemp makes the folder 0700 with a name no one else can have taken.
    if (::mkdtemp(folder.data()) == nullptr) {
        return fail("could not create a folder for the installer", system_error(errno));
    }
    std::string path = folder + "/vantrel-installer";
    // O_EXCL with O_NOFOLLOW refuses an existing file or symlink at that path; mode 0700 makes the
    // installer executable by its owner only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        return fail("could not write the installer", system_error(errno));
    }
    auto written = write_all(fd, bytes);
    // close is checked too, since a write error can surface only at close; its errno is saved
    // before unlink can change it.
    int close_err = ::close(fd) == 0 ? 0 : errno;
    if (!written) {
        ::unlink(path.c_str());
        return fail("could not write the installer", written.error());
    }
    if (close_err != 0) {
        ::unlink(path.c_str());
        return fail("could not write the installer", system_error(close_err));
    }
    return path;
}

void remove_installer(const std::string& installer_path) {
    ::unlink(installer_path.c_str());
    // The folder is everything before the last '/': ".../vantrel-update-XXXXXX/vantrel-installer"
    // gives ".../vantrel-update-XXXXXX"; rmdir removes it only if empty, and errors are ignored.
    std::string folder = installer_path.substr(0, installer_path.rfind('/'));
    if (!folder.empty()) {
        ::rmdir(folder.c_str());
    }
}

Status start_installer(const std::vector<std::string>& argv) {
    // An empty argv names no program to run.
    if (argv.empty()) {
        return fail("could not start the installer", Error("no command"));
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        // posix_spawn takes its arguments as char* const*, so the constness of the strings is cast
        // away.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // stdin comes from /dev/null, so the installer never reads this program's input; stdout and
    // stderr are inherited.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Sockets this program leaves open (the single-instance socket among
    // them) must not outlive it in the installer.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Its own session, so that it outlives this process and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask: the installer starts with no signals blocked, whatever the calling thread
    // blocks.
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals this program ignores (SIGPIPE for its sockets) are not the
    // installer's business.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path; the environment is passed on
    // unchanged.
    int err = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself rather than setting errno.
    if (err != 0) {
        return fail("could not start the installer", system_error(err));
    }
    // Success means only that the process was created; the installer is not waited for.
    return {};
}

}  // namespace vantrel::updater
