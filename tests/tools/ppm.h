/*
 * Reads and writes binary PPM images (P6, maxval 255) as RgbImage for the image test drivers.
 * read_ppm loads the whole file into memory, then walks the header with one position p that the
 * skip and number lambdas share and move forward, and copies the pixel bytes that follow.
 * write_ppm writes the matching header and the raw pixels.
 */
#pragma once
// Binary PPM (P6, maxval 255) reading and writing for the image test drivers.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "preview/image.h"

namespace vantrel::tools {

inline std::optional<RgbImage> read_ppm(const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::string data((std::istreambuf_iterator<char>(f)), {});
    size_t p = 0;
    // Comments ('#' up to the newline) are allowed anywhere whitespace is, so "P6 # note\n64 48"
    // still reads.
    auto skip = [&] {
        while (p < data.size()) {
            if (std::isspace(static_cast<unsigned char>(data[p]))) {
                ++p;
            } else if (data[p] == '#') {
                while (p < data.size() && data[p] != '\n') ++p;
            } else {
                break;
            }
        }
    };
    auto number = [&]() -> std::optional<unsigned long> {
        skip();
        if (p >= data.size() || !std::isdigit(static_cast<unsigned char>(data[p]))) return std::nullopt;
        unsigned long v = 0;
        while (p < data.size() && std::isdigit(static_cast<unsigned char>(data[p]))) {
            v = v * 10 + unsigned(data[p++] - '0');
            // Caps each field so v cannot overflow: "2000000" fails as soon as it passes 1000000.
            if (v > 1000000) return std::nullopt;
        }
        return v;
    };
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') {
        error = "not a binary PPM (P6)";
        return std::nullopt;
    }
    p = 2;
    auto w = number(), h = number(), maxval = number();
    // Exactly one whitespace byte must follow maxval; ++p skips only that one, so pixel data
    // starting with a whitespace byte value stays intact.
    if (!w || !h || !maxval || *maxval != 255 || p >= data.size() ||
        !std::isspace(static_cast<unsigned char>(data[p]))) {
        error = "unsupported PPM header (need P6 with maxval 255)";
        return std::nullopt;
    }
    ++p;
    RgbImage img{uint32_t(*w), uint32_t(*h)};
    // Trailing bytes past the pixels are ignored; only too few is an error.
    if (data.size() - p < img.pixels.size()) {
        error = "PPM pixel data is cut off";
        return std::nullopt;
    }
    std::copy(data.begin() + long(p), data.begin() + long(p + img.pixels.size()), img.pixels.begin());
    return img;
}

inline bool write_ppm(const std::string& path, const RgbImage& img) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "P6\n" << img.width << " " << img.height << "\n255\n";
    f.write(reinterpret_cast<const char*>(img.pixels.data()), std::streamsize(img.pixels.size()));
    // False when the file could not be opened or a write failed.
    return bool(f);
}

}  // namespace vantrel::tools
