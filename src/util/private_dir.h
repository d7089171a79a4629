#pragma once
// Folders that only this user can use. Blocks on file I/O; any thread.

#include <filesystem>

#include "util/error.h"

namespace vantrel {

// `dir` as a folder of this user's that nobody else can enter: created with
// mode 0700 when missing (its parent must exist); one that is there counts
// only when it is a folder itself (not a link to one) owned by this user, and
// is made 0700 when it was open to others. Fails otherwise, for instance when
// another user made it first.
Result<std::filesystem::path> own_private_dir(const std::filesystem::path& dir);

}  // namespace vantrel
