#pragma once
// Opening links and folders in the user's programs. Any thread; nothing
// waits for the started program, and its exit is reaped by the shell.

#include <filesystem>
#include <string>

#include "util/error.h"

namespace vantrel {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a web link in the default browser. Only http and https links are
    // opened; anything else is refused with an error.
    virtual Status open_url(const std::string& url) = 0;
    // Opens a folder (or file) with the desktop's default program.
    virtual Status open_path(const std::filesystem::path& path) = 0;
    // Shows the file selected in the file manager; opens its folder when the
    // file manager cannot select it.
    virtual Status show_item(const std::filesystem::path& file) = 0;
};

}  // namespace vantrel
