#pragma once
// Baseline JPEG encoding (libjpeg-turbo) and resizing of RGB images.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "preview/image.h"
#include "util/error.h"

namespace vantrel {

// Keeps one turbojpeg handle and one output buffer across encodes, so a
// ladder of qualities reuses them. One thread at a time.
class JpegEncoder {
public:
    JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;
    ~JpegEncoder();

    // Replaces `out` with the encoded bytes (quality 1..100, 4:2:0).
    Status encode(const RgbImage& image, int quality, std::vector<uint8_t>& out);

private:
    void* handle_ = nullptr;
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
};

// Resizes with a triangle (linear) filter; the aspect is not kept.
RgbImage resize_triangle(const RgbImage& src, uint32_t width, uint32_t height);

// Creates or truncates `path` and writes `bytes` to it; on a failure the
// file is removed.
Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace vantrel
