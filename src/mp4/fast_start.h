#pragma once
// The fast-start rewrite of a finished recording: a new MP4 whose index
// ("moov") precedes its media ("mdat"), without sound tracks that hold no
// sample. Works on the box structure only and copies every other box byte for
// byte: inside the kernel (copy_file_range) where the file system offers it,
// else through 1 MiB buffers; only the index is held in memory.
//
// Blocks on file I/O (the whole clip is copied); call it from a worker thread.

#include <filesystem>

#include "util/error.h"

namespace vantrel {

enum class FastStart {
    rewritten,   // `fast_path` holds the clip; the recording has been deleted
    not_needed,  // already index-first with nothing to drop; nothing written
};

// On an error the recording is left as it was and `fast_path` has been
// deleted. Error texts: "could not open the recording" (system error as
// cause), "damaged MP4: box {type} at {offset}", "MP4 has no index", "MP4 has
// no media", "damaged MP4 index", "empty index", "damaged chunk table",
// "chunk points outside the media", "file too large for a 32-bit chunk
// table", "recording ended early", "the fast-start path is the recording
// itself" (then nothing is deleted), or the system's error of a seek, read,
// create, write or flush.
Result<FastStart> fast_start(const std::filesystem::path& recording,
                             const std::filesystem::path& fast_path);

}  // namespace vantrel
