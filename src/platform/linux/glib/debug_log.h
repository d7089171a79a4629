#pragma once
// Developer diagnostics on stderr, only when VANTREL_DEBUG is set, each
// line with the seconds of the monotonic clock. Never pass a token or an
// authorization header.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantrel::linux_shell {

inline bool debug_enabled() {
    static const bool on = std::getenv("VANTREL_DEBUG") != nullptr;
    return on;
}

inline void debug_log(std::string_view text) {
    if (!debug_enabled()) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "vantrel %ld.%03ld: %.*s\n", static_cast<long>(now.tv_sec), now.tv_nsec / 1000000,
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace vantrel::linux_shell
