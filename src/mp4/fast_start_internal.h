#pragma once
// fast_start with a call made right after the top-level scan, so that tests
// can change the recording between the scan and the copy.

#include <functional>

#include "mp4/fast_start.h"

namespace vantrel {

Result<FastStart> fast_start_observed(const std::filesystem::path& recording,
                                      const std::filesystem::path& fast_path,
                                      const std::function<void()>& after_scan);

}  // namespace vantrel
