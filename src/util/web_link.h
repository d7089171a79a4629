#pragma once
// Whether a text from a server may stand as a clip's link: put on the
// clipboard, opened in the browser and kept in the history. Pure, any thread.

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace vantrel {

// The longest link accepted: what every browser and chat program takes
// whole, and a history of ten links stays a few kilobytes.
inline constexpr std::size_t kMaxLinkBytes = 2048;

// Succeeds for an absolute http or https URL (the scheme in any case) with
// a host, made only of visible ASCII characters and at most kMaxLinkBytes
// long; the error says what is wrong in plain words.
Status check_web_link(std::string_view link);

}  // namespace vantrel
