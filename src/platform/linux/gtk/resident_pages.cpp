#include "platform/linux/gtk/resident_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::linux_shell {

namespace {

struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    bool read_only_private = false;
    bool file = false;
    size_t rss_kb = 0;
    size_t anonymous_kb = 0;
};

// /proc/self/smaps: a header line per mapping ("start-end perms offset dev
// inode path"), then "Key: value kB" lines.
std::vector<Mapping> mappings() {
    std::vector<Mapping> out;
    std::ifstream in("/proc/self/smaps");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long start = 0, end = 0, inode = 0;
        char perms[5] = {};
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*x %*x:%*x %lu %n", &start, &end, perms, &inode, &path_at) >= 4 &&
            path_at > 0) {
            const std::string_view path = std::string_view(line).substr(static_cast<size_t>(path_at));
            Mapping m;
            m.start = start;
            m.end = end;
            m.read_only_private = std::string_view(perms) == "r--p" || std::string_view(perms) == "r-xp";
            m.file = inode != 0 && path.starts_with('/') && !path.starts_with("/memfd:");
            out.push_back(m);
            continue;
        }
        if (out.empty()) continue;
        size_t kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %zu kB", &kb) == 1) out.back().rss_kb = kb;
        if (std::sscanf(line.c_str(), "Anonymous: %zu kB", &kb) == 1) out.back().anonymous_kb = kb;
    }
    return out;
}

}  // namespace

size_t drop_file_pages() {
    size_t dropped = 0;
    for (const auto& m : mappings()) {
        // A page that was ever written (relocated data made read-only, say)
        // is the process's own copy: dropping it would lose the writes.
        if (!m.read_only_private || !m.file || m.anonymous_kb != 0 || m.rss_kb == 0) continue;
        if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) dropped += m.rss_kb;
    }
    return dropped;
}

}  // namespace vantrel::linux_shell
