#pragma once
// The freedesktop implementations of the small platform services: folders,
// autostart entry and launcher.

#include <memory>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/launcher.h"

namespace vantrel::linux_shell {

std::unique_ptr<Folders> make_xdg_folders();
// The entry ~/.config/autostart/<identifier>.desktop (XDG_CONFIG_HOME
// honoured) starts `program` with `args`.
std::unique_ptr<Autostart> make_xdg_autostart(std::string identifier, std::string name,
                                              std::string program, std::vector<std::string> args);
std::unique_ptr<Launcher> make_xdg_launcher();

// The folder for recordings: tmp/vantrel when it is this user's own (made
// 0700), else cache/vantrel (made so), since another user may hold the
// shared name first.
Result<std::filesystem::path> recordings_temp_dir_in(const std::filesystem::path& tmp,
                                                     const std::filesystem::path& cache);

// Pure helpers, exposed for tests.
// One argument of a desktop entry's Exec key, quoted where needed and
// escaped for the entry's string syntax.
std::string desktop_exec_arg(const std::string& arg);
// True when the entry text marks itself hidden (Hidden=true) in its
// [Desktop Entry] group.
bool desktop_entry_hidden(const std::string& text);
// True for an absolute http or https URL with a host.
bool is_web_url(const std::string& url);

}  // namespace vantrel::linux_shell
