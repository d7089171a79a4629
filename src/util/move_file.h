#pragma once
// Moving a file into place without ever replacing a file that stands there:
// a taken name makes the move try the next one. Across file systems the
// bytes go to a hidden temporary file in the target folder first, are
// flushed to disk and only then take a visible name, so a partial copy never
// stands under a final name; a failed copy removes only its own temporary
// file. Blocks on file I/O; any thread.

#include <filesystem>
#include <functional>
#include <string>

#include "util/error.h"

namespace vantrel {

// Renames `from` to `to` only when nothing is called `to`; 0 or an errno
// value (EEXIST when the name is taken, EXDEV across file systems). Where
// the file system cannot refuse to replace in one step, a hard link and the
// removal of the old name do it.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The file name to try the n-th time (n = 1, 2, ...).
using NameFor = std::function<std::string(unsigned n)>;

// How many names a move tries before it gives up.
inline constexpr unsigned kMaxNameTries = 1000;

// Moves `source` into `dir` (which exists) under the first name of
// name_for(1), name_for(2), ... that is free, and returns the new path.
// When no rename can do it (another file system, for one), the file is
// copied as above and the source removed once the copy has its name (a
// failure to remove it is dropped). A failure leaves `source` and every
// file of `dir` as they were; its error is the copy's.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& source,
                                                const std::filesystem::path& dir,
                                                const NameFor& name_for);

// "stem.ext", then "stem (2).ext", "stem (3).ext" ...; `ext` starts with ".".
NameFor numbered_names(std::string stem, std::string ext);

}  // namespace vantrel
