/*
 * Encodes RGB images as JPEG through one turbojpeg compressor handle and an output buffer kept
 * across calls, resizes images with a separable triangle filter, and writes byte buffers to files.
 * JpegEncoder grows its buffer to tjBufSize's worst case for the image, compresses into it without
 * reallocation, then copies the result out. resize_triangle builds one tap table per axis with
 * make_taps, sums weighted source rows into a float row, then filters that row horizontally.
 * write_file deletes a regular file it could not finish writing.
 */
#include "preview/jpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace vantrel {

// handle_ stays null if turbojpeg cannot start; encode then fails on every call instead of the
// constructor failing.
JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (buffer_ != nullptr) tjFree(buffer_);
    if (handle_ != nullptr) tjDestroy(handle_);
}

Status JpegEncoder::encode(const RgbImage& image, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (handle_ == nullptr) return fail("could not start the JPEG encoder");
    // Each side must be within 1..65500 pixels, and the pixel vector must match the size, before
    // any buffer is sized.
    if (!image.valid() || image.width == 0 || image.height == 0 || image.width > 65500 ||
        image.height > 65500) {
        return fail("image cannot be encoded as JPEG");
    }
    const unsigned long need = tjBufSize(int(image.width), int(image.height), TJSAMP_420);
    // The buffer only grows, so a smaller image or a second quality for the same image reuses it.
    if (need > capacity_) {
        if (buffer_ != nullptr) tjFree(buffer_);
        buffer_ = tjAlloc(int(need));
        // Capacity drops to 0 when allocation fails, so the next call tries to allocate again.
        capacity_ = buffer_ != nullptr ? need : 0;
        if (buffer_ == nullptr) return fail("out of memory for the JPEG encoder");
    }
    // Passed in as the buffer's capacity; tjCompress2 replaces it with the JPEG's length.
    unsigned long size = capacity_;
    // tjCompress2 always writes baseline JPEG unless asked for progressive;
    // NOREALLOC keeps it in the one buffer sized for the worst case.
    if (tjCompress2(handle_, image.pixels.data(), int(image.width), int(image.width) * 3,
                    int(image.height), TJPF_RGB, &buffer_, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0) {
        return fail(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle_));
    }
    // Copied out because buffer_ is overwritten by the next encode.
    out.assign(buffer_, buffer_ + size);
    return {};
}

namespace {

// Per output coordinate: the first source index and the normalised weights of
// the triangle filter, widened by the scale factor when shrinking.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;  // `max_taps` per output coordinate
    uint32_t max_taps = 0;
};

// Example with src 4 and dst 2: ratio 2 and support 2, so max_taps is 6. For output 0 the centre
// is 1.0 and the taps cover source pixels 0..2 with raw weights 0.75, 0.75 and 0.25. Dividing by
// their sum of 1.75 gives 0.43, 0.43 and 0.14.
Taps make_taps(uint32_t src, uint32_t dst) {
    Taps t;
    const float ratio = float(src) / float(dst);
    const float scale = std::max(ratio, 1.0f);
    const float support = scale;  // the triangle reaches 1 source pixel, widened
    t.max_taps = uint32_t(std::ceil(support * 2.0f)) + 2;
    t.first.resize(dst);
    t.count.resize(dst);
    t.weights.assign(size_t(dst) * t.max_taps, 0.0f);
    for (uint32_t o = 0; o < dst; ++o) {
        const float centre = (float(o) + 0.5f) * ratio;
        long lo = long(std::floor(centre - support));
        long hi = long(std::ceil(centre + support));
        // lo is clamped into 0..src-1 and hi into lo+1..src, so every output coordinate reads at
        // least one pixel inside the source.
        lo = std::clamp(lo, 0L, long(src) - 1);
        hi = std::clamp(hi, lo + 1, long(src));
        if (hi - lo > long(t.max_taps)) hi = lo + long(t.max_taps);
        float* w = &t.weights[size_t(o) * t.max_taps];
        float sum = 0.0f;
        for (long i = lo; i < hi; ++i) {
            const float d = std::fabs((float(i) + 0.5f - centre) / scale);
            const float v = std::max(0.0f, 1.0f - d);
            w[i - lo] = v;
            sum += v;
        }
        if (sum <= 0.0f) {
            // the centre falls between taps that all weigh 0: take the nearest pixel
            const long nearest = std::clamp(long(centre), lo, hi - 1);
            std::fill(w, w + (hi - lo), 0.0f);
            w[nearest - lo] = 1.0f;
            sum = 1.0f;
        }
        // The weights are normalised to sum to 1, so an area of one flat colour keeps its value.
        for (long i = 0; i < hi - lo; ++i) w[i] /= sum;
        t.first[o] = uint32_t(lo);
        t.count[o] = uint32_t(hi - lo);
    }
    return t;
}

uint8_t to_byte(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

RgbImage resize_triangle(const RgbImage& src, uint32_t width, uint32_t height) {
    RgbImage dst(width, height);
    // On empty or invalid input, the result is the requested size, zero-filled.
    if (width == 0 || height == 0 || src.width == 0 || src.height == 0 || !src.valid()) return dst;
    const Taps h = make_taps(src.width, width);
    const Taps v = make_taps(src.height, height);

    // Vertical pass first, over whole source rows (contiguous, so it
    // vectorises), then the horizontal pass over that one row.
    const size_t src_len = size_t(src.width) * 3;
    // Holds one output row's vertical sum over the full source width in floats, reused for every
    // row.
    std::vector<float> column(src_len);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(column.begin(), column.end(), 0.0f);
        const float* w = &v.weights[size_t(y) * v.max_taps];
        for (uint32_t i = 0; i < v.count[y]; ++i) {
            const uint8_t* __restrict row = src.at(0, v.first[y] + i);
            float* __restrict col = column.data();
            const float wi = w[i];
            for (size_t k = 0; k < src_len; ++k) col[k] += wi * float(row[k]);
        }
        uint8_t* out = dst.at(0, y);
        for (uint32_t x = 0; x < width; ++x) {
            const float* wx = &h.weights[size_t(x) * h.max_taps];
            // p starts at the first tap's pixel and moves 3 floats per tap.
            const float* p = &column[size_t(h.first[x]) * 3];
            float r = 0, g = 0, b = 0;
            for (uint32_t i = 0; i < h.count[x]; ++i, p += 3) {
                r += wx[i] * p[0];
                g += wx[i] * p[1];
                b += wx[i] * p[2];
            }
            out[x * 3] = to_byte(r);
            out[x * 3 + 1] = to_byte(g);
            out[x * 3 + 2] = to_byte(b);
        }
    }
    return dst;
}

Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::generic_category().message(errno));
    // A file that was not wholly written is removed: callers take an existing
    // file for a finished image.
    struct stat st{};
    // Only a regular file is unlinked on failure, so a device or pipe path is never removed.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The open flag is false after a failed close, because the descriptor must not be closed
    // twice.
    auto give_up = [&](int err, bool open) {
        if (open) ::close(fd);
        if (regular) ::unlink(path.c_str());
        return fail(std::generic_category().message(err));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return give_up(errno, true);
        }
        done += size_t(w);
    }
    // An error reported by close also counts as a failed write, and the file is removed.
    if (::close(fd) != 0) return give_up(errno, false);
    return {};
}

}  // namespace vantrel
