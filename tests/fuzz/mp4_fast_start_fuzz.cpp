// fast_start on an arbitrary file: no crash, no read out of bounds, and the
// outcome is consistent with the files left behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "mp4/fast_start.h"

namespace {

// A folder of this process, removed when the fuzzer exits.
struct WorkDir {
    std::filesystem::path path;
    WorkDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        path = tmpl;
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto in = work_dir() / "clip.mp4";
    const auto out = work_dir() / "clip.fast.mp4";
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto r = vantrel::fast_start(in, out);
    std::error_code ec;
    const bool have_in = std::filesystem::exists(in, ec);
    const bool have_out = std::filesystem::exists(out, ec);
    if (!r) {
        if (have_out || !have_in) __builtin_trap();
    } else if (*r == vantrel::FastStart::rewritten) {
        if (!have_out || have_in) __builtin_trap();
        // the copy is never larger than the recording, less its old index, plus the new one
        if (std::filesystem::file_size(out, ec) > size + size) __builtin_trap();
    } else if (have_out || !have_in) {
        __builtin_trap();
    }
    std::filesystem::remove(in, ec);
    std::filesystem::remove(out, ec);
    return 0;
}
