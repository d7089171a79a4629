#include "config/context.h"
#include "config/icon_art.h"

namespace vantrel {

namespace {
// Drawn by the compiler: the pixels are constant data of the program.
constexpr auto kDefaultIcon = icon_art::render_mark<32>();
static_assert(kDefaultIcon.size() == 4096);
}  // namespace

WindowIcon default_window_icon() {
    return {kDefaultIcon, 32, 32};
}

}  // namespace vantrel
