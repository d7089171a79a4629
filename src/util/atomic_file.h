#pragma once
// Replacing a file whole: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over the
// target, so a reader sees the old content or the new one and never a torn
// file. On failure the temporary file is removed and the target is left as
// it was. Blocks on file I/O; any thread (concurrent writers of one path
// must order themselves; the last rename wins).

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vantrel {

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole plain file of at most max_bytes; a larger one fails without
// being read, and so does anything that is not a plain file.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = 64u << 20);

}  // namespace vantrel
