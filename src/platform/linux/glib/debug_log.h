#pragma once
// Developer diagnostics on stderr, only when VANTREL_DEBUG is set.
// Never pass a token or an authorization header.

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
    std::fprintf(stderr, "vantrel: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace vantrel::linux_shell
