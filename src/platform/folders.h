#pragma once
// Known folders. Any thread.

#include <filesystem>

#include "util/error.h"

namespace vantrel {

class Folders {
public:
    virtual ~Folders() = default;
    // The user's Videos folder (not created).
    virtual Result<std::filesystem::path> videos_dir() = 0;
    // The per-user application data base folder; the identifier is joined by the caller.
    virtual Result<std::filesystem::path> app_data_base_dir() = 0;
    // The private temporary folder for recordings: "vantrel" under $TMPDIR
    // or /tmp, created 0700; when another user holds that name, a folder of
    // this user's own elsewhere.
    virtual Result<std::filesystem::path> recordings_temp_dir() = 0;
};

}  // namespace vantrel
