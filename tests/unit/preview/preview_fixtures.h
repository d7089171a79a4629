/*
 * Helpers shared by the thumbnail and card tests: builders of flat, pseudo-random and binary-noise
 * RGB images, a Px reader that compares and prints one pixel, a reader of a baseline JPEG's frame
 * size, a whole-file reader and a temporary directory removed with its contents on destruction.
 * The noise builders are deterministic for a given seed, so expected outputs stay stable between
 * runs.
 */
#pragma once
// Images built in the tests of the thumbnail and the card.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

#include "preview/image.h"

namespace vantrel::testing {

inline RgbImage flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    RgbImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
    }
    return img;
}

inline RgbImage noise(uint32_t w, uint32_t h, uint32_t seed = 12345) {
    RgbImage img(w, h);
    uint32_t x = seed;
    // xorshift32 with shifts 13, 17 and 5; each byte takes the state's top eight bits.
    for (uint8_t& v : img.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x >> 24);
    }
    return img;
}

// Grey pixels each 0 or 255: the most a JPEG can be asked to hold.
inline RgbImage binary_noise(uint32_t w, uint32_t h, uint32_t seed = 99) {
    RgbImage img(w, h);
    uint32_t x = seed;
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top bit picks 0 or 255, written to all three channels so each pixel is grey.
        img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = (x >> 31) ? 255 : 0;
    }
    return img;
}

struct Px {
    int r, g, b;
    bool operator==(const Px&) const = default;
};
inline Px px(const RgbImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2]};
}
inline std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// The size in the baseline frame header (SOF0) of a JPEG; none when the
// file has no SOF0 or has a progressive one.
struct JpegInfo {
    uint32_t width = 0, height = 0;
};
// Walks the segments after SOI: each is 0xFF, a marker byte and a big-endian length that counts
// itself, so the next one starts 2 + len further on. In SOF0 the height sits at p + 5 and the
// width at p + 7; the walk stops at a byte other than 0xFF or at the buffer's end.
inline std::optional<JpegInfo> baseline_jpeg_info(const std::vector<uint8_t>& j) {
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
    size_t p = 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const uint8_t marker = j[p + 1];
        const size_t len = (size_t(j[p + 2]) << 8) | j[p + 3];
        if (marker == 0xC2) return std::nullopt;
        if (marker == 0xC0 && p + 9 <= j.size()) {
            return JpegInfo{(uint32_t(j[p + 7]) << 8) | j[p + 8], (uint32_t(j[p + 5]) << 8) | j[p + 6]};
        }
        p += 2 + len;
    }
    return std::nullopt;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-preview-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; path_ is set only when it succeeds.
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantrel::testing
