#pragma once
// Writing out and starting a verified installer. Any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantrel::updater {

// The command of the passive install (shows its progress, asks nothing)
// for an installer of the given kind written at installer_path. A plain
// build ("unknown") is updated by a self-contained installer program, run
// as `<installer> --passive`. Fails for a kind or mode this service cannot
// install.
Result<std::vector<std::string>> passive_install_command(std::string_view installer_kind,
                                                         std::string_view install_mode,
                                                         const std::string& installer_path);

// Writes the installer into a new private folder (0700) under $TMPDIR (or
// /tmp) as an executable only this user can touch; returns its path.
Result<std::string> write_installer(std::span<const uint8_t> bytes);

// Removes an installer written by write_installer and its folder; missing
// files are no error.
void remove_installer(const std::string& installer_path);

// Starts argv[0] with argv, without a shell, in a session of its own with
// stdin from /dev/null and no descriptor of this program but stdout and
// stderr, and does not wait for it. Fails with the system's
// error when the program cannot be started.
Status start_installer(const std::vector<std::string>& argv);

}  // namespace vantrel::updater
