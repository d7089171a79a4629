#pragma once
// A plain 8-bit RGB image: three bytes per pixel (red, green, blue), rows
// top-down, no row padding. pixels.size() == width * height * 3 for a valid
// image. The preview frame the recorder keeps is converted to this.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    RgbImage() = default;
    RgbImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h * 3) {}

    bool valid() const { return pixels.size() == size_t(width) * height * 3; }
    uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * 3; }
    const uint8_t* at(uint32_t x, uint32_t y) const {
        return pixels.data() + (size_t(y) * width + x) * 3;
    }
};

}  // namespace vantrel
