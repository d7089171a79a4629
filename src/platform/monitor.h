#pragma once
// A monitor as the capture layer and the selection see it: its position on
// the virtual screen and its size in physical pixels.

#include <cstdint>

namespace vantrel {

struct MonitorEntry {
    double scale_factor = 1.0;
    uint64_t hmonitor = 0;
    int32_t left = 0;
    int32_t top = 0;
    uint32_t pixel_width = 0;
    uint32_t pixel_height = 0;
};

}  // namespace vantrel
