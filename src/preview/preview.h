#pragma once
// The thumbnail and the share card made from a recording's preview frame.
// Both write a baseline JPEG file (created or truncated) or fail; no state is
// kept between calls, so any thread may call them. They block on the encode
// and the file write (tens of milliseconds).

#include <filesystem>

#include "preview/image.h"
#include "util/error.h"

namespace vantrel {

// At most 1280 pixels wide (triangle-filter resize, aspect kept), quality 85.
Status make_thumbnail(const RgbImage& frame, const std::filesystem::path& path);

// The 1200 x 630 card: the cropped, darkened frame with the play disk, the
// product mark and the clip's length (`duration_s`, pauses excluded).
Status render_card(const RgbImage& frame, double duration_s, const std::filesystem::path& path);

}  // namespace vantrel
