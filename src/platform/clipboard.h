#pragma once
// The system clipboard. Any thread: the Linux implementation carries the
// work to the main thread and waits for it (it runs directly when called on
// the main thread). The clipboard keeps the data until another program
// takes it over or this process ends.

#include <filesystem>
#include <string>

#include "util/error.h"

namespace vantrel {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts the text on the clipboard (UTF-8), replacing what was there.
    virtual Status set_text(const std::string& text) = 0;
    // Puts one file on the clipboard as a file that can be pasted
    // (text/uri-list and x-special/gnome-copied-files on Linux).
    virtual Status set_file(const std::filesystem::path& file) = 0;
};

}  // namespace vantrel
