#pragma once
// The preview frame of a recording: the best-looking frame the capture
// handler saw, kept for the thumbnail and the share card.

#include <cstdint>
#include <vector>

namespace vantrel {

// An 8-bit RGB image of the recorded region's size: rows top-down, three
// bytes per pixel in the order R, G, B, no row padding, so
// rgb.size() == width * height * 3.
struct PreviewFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

}  // namespace vantrel
