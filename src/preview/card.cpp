/*
 * Builds the share card and the thumbnail from a decoded RGB frame. card_image center-crops the
 * frame to the card's aspect ratio, scales it to card_width x card_height, darkens it toward the
 * bottom, paints fixed shapes, then draws the name and a duration pill with the built-in font.
 * render_card runs card_image, encodes the result by the quality ladder and writes the file.
 * make_thumbnail only scales down frames wider than thumbnail_max_width before encoding. Every
 * shape is an inside-test predicate on sample points, and paint turns its 4x4 sample hits into
 * blend coverage.
 */
#include "preview/card.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "preview/font.h"
#include "preview/jpeg.h"
#include "preview/preview.h"

namespace vantrel {
namespace {

// Channel values on the 0..255 scale, kept as float so blend can mix them directly.
struct Rgb {
    float r, g, b;
};
constexpr Rgb accent{255, 90, 54};
constexpr Rgb white{255, 255, 255};
constexpr Rgb black{0, 0, 0};
constexpr Rgb tile{10, 10, 10};

// Sub-pixel positions of a 4x4 sample grid, each centred in a quarter of the pixel.
constexpr std::array<float, 4> sample_offsets{0.125f, 0.375f, 0.625f, 0.875f};

// Saturating float -> u32, as a rounded crop size needs (NaN and negatives 0).
uint32_t to_u32(float v) {
    // The negated test also catches NaN, which fails every comparison.
    if (!(v > 0.0f)) return 0;
    // 4294967295.0f rounds up to 2^32 as a float, so >= catches every value that would overflow
    // the cast.
    if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
    return uint32_t(v);
}

float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

uint8_t blend(uint8_t value, float colour, float a) {
    // Linear mix: a = 0 keeps the pixel and a = 1 gives the colour; rounding then clamping keeps
    // float error inside a byte.
    const float v = std::round(float(value) * (1.0f - a) + colour * a);
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// Visits rows [row0, row1) x columns [col0, col1), samples each pixel 16
// times with `inside`, and blends `colour` at alpha `alpha` x coverage.
template <class Inside>
void paint(RgbImage& img, long row0, long row1, long col0, long col1, Rgb colour, float alpha,
           Inside&& inside) {
    // Clamping the box to the image lets callers pass boxes that run off the card.
    row0 = std::max(row0, 0L);
    col0 = std::max(col0, 0L);
    row1 = std::min(row1, long(img.height));
    col1 = std::min(col1, long(img.width));
    for (long y = row0; y < row1; ++y) {
        for (long x = col0; x < col1; ++x) {
            int hits = 0;
            for (float oy : sample_offsets) {
                for (float ox : sample_offsets) hits += inside(float(x) + ox, float(y) + oy) ? 1 : 0;
            }
            // A pixel with no sample inside is left untouched, so areas outside the shape cost no
            // blend.
            if (hits == 0) continue;
            // Example: 12 of 16 samples inside at alpha 0.62 blends at 0.62 x 0.75 = 0.465.
            const float coverage = float(hits) / 16.0f;
            const float a = alpha * coverage;
            uint8_t* p = img.at(uint32_t(x), uint32_t(y));
            p[0] = blend(p[0], colour.r, a);
            p[1] = blend(p[1], colour.g, a);
            p[2] = blend(p[2], colour.b, a);
        }
    }
}

// hypot(dx, dy) <= r; the squared distance settles all but the samples right
// at the edge, which hypot itself decides.
bool within(float dx, float dy, float r) {
    const float d2 = dx * dx + dy * dy, r2 = r * r;
    // The band of plus or minus 0.1% of r squared sends only samples close to the rim to the
    // slower hypot.
    if (d2 < r2 * 0.999f) return true;
    if (d2 > r2 * 1.001f) return false;
    return std::hypot(dx, dy) <= r;
}

auto disk(float cx, float cy, float r) {
    return [=](float sx, float sy) { return within(sx - cx, sy - cy, r); };
}

// Inside when the sample is within r of the nearest point of the rectangle shrunk by r on every
// side; along the straight edges that distance is 0, so only the corners are rounded.
auto rounded_rect(float x0, float y0, float x1, float y1, float r) {
    return [=](float sx, float sy) {
        if (!(x0 <= sx && sx <= x1 && y0 <= sy && sy <= y1)) return false;
        const float nx = clamp_to(sx, x0 + r, x1 - r);
        const float ny = clamp_to(sy, y0 + r, y1 - r);
        return within(sx - nx, sy - ny, r);
    };
}

// Tests the sample against three edge functions and accepts either all non-negative or all
// non-positive, so the winding does not matter; the edges run through (582,277), (632,305) and
// (582,333), the vertical one at x = 582.
bool in_play_triangle(float sx, float sy) {
    const float e1 = 28.0f * (sx - 582.0f) - 50.0f * (sy - 277.0f);
    const float e2 = 28.0f * (sx - 632.0f) + 50.0f * (sy - 305.0f);
    const float e3 = -56.0f * (sx - 582.0f);
    return (e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0);
}

struct Bar {
    float x0, y0, x1, y1;
};
// Axis-aligned white rectangles in card pixels; their fractional edges are rendered through
// supersampled coverage.
constexpr std::array<Bar, 8> bracket_bars{{
    {61.3671875f, 537.3671875f, 65.4453125f, 548.46875f},
    {61.3671875f, 537.3671875f, 72.46875f, 541.4453125f},
    {88.5546875f, 537.3671875f, 92.6328125f, 548.46875f},
    {81.53125f, 537.3671875f, 92.6328125f, 541.4453125f},
    {88.5546875f, 557.53125f, 92.6328125f, 568.6328125f},
    {81.53125f, 564.5546875f, 92.6328125f, 568.6328125f},
    {61.3671875f, 557.53125f, 65.4453125f, 568.6328125f},
    {61.3671875f, 564.5546875f, 72.46875f, 568.6328125f},
}};

void darken(RgbImage& img) {
    for (uint32_t y = 0; y < img.height; ++y) {
        // t is 0 down to row 327.6 and reaches 1 at row 630, the card's last edge (327.6 + 302.4).
        const float t = std::clamp((float(y) - 327.6f) / 302.4f, 0.0f, 1.0f);
        // Brightness factor 0.86 x (1 - 0.62 t^2): 0.86 on the upper rows, down to 0.86 x 0.38,
        // about 0.327, at the bottom.
        const float factor = (t * -0.62f * t + 1.0f) * 0.86f;
        uint8_t* p = img.at(0, y);
        for (size_t i = 0; i < size_t(img.width) * 3; ++i) {
            p[i] = uint8_t(std::clamp(float(p[i]) * factor, 0.0f, 255.0f));
        }
    }
}

// Order matters: each paint blends over what came before, so the translucent black disk under the
// accent disk reads as a shadow, and the accent dot sits on top of the tile and bars.
void draw_shapes(RgbImage& img) {
    paint(img, 227, 383, 522, 678, black, 0.22f, disk(600, 299, 74));
    paint(img, 239, 371, 534, 666, accent, 1.0f, disk(600, 305, 66));
    paint(img, 275, 335, 580, 634, white, 1.0f, in_play_triangle);
    paint(img, 524, 582, 48, 106, tile, 1.0f, rounded_rect(48, 524, 106, 582, 14));
    for (const Bar& b : bracket_bars) {
        // floor and ceil widen the box to whole pixels so the partly covered edge pixels get
        // fractional coverage.
        paint(img, long(std::floor(b.y0)), long(std::ceil(b.y1)), long(std::floor(b.x0)),
              long(std::ceil(b.x1)), white, 1.0f, [b](float sx, float sy) {
                  return b.x0 <= sx && sx <= b.x1 && b.y0 <= sy && sy <= b.y1;
              });
    }
    paint(img, 545, 561, 69, 85, accent, 1.0f, disk(77, 553, 7));
}

Status check_frame(const RgbImage& frame) {
    // Rejects a zero-sized frame as well as anything RgbImage::valid refuses, before any crop
    // arithmetic.
    if (frame.width == 0 || frame.height == 0 || !frame.valid()) return fail("invalid preview frame");
    return {};
}

// Parsed again on each card; the font bytes are static data, so they outlive the Font as it
// requires.
Font parse_card_font() {
    auto font = Font::parse(card_font_bytes());
    if (!font) {
        // The font is part of the program; failing to parse it is a build fault.
        if (std::getenv("VANTREL_DEBUG") != nullptr)
            std::fprintf(stderr, "vantrel: the built-in card font does not parse\n");
        // Aborts whether or not the message was printed; the message appears only when
        // VANTREL_DEBUG is set.
        std::abort();
    }
    return std::move(*font);
}

}  // namespace

CropRect card_crop(uint32_t width, uint32_t height) {
    const float a = float(card_width) / float(width);
    const float b = float(card_height) / float(height);
    // The larger ratio is the one that makes the crop fit inside the frame on both axes. Example
    // 1920x1080: a = 0.625, b = 0.583, so s = 0.625, the crop is 1920 x round(630 / 0.625) = 1008,
    // and it is centred at x = 0, y = 36.
    const float s = b > a ? b : a;
    CropRect c;
    c.width = to_u32(std::round(float(card_width) / s));
    c.height = to_u32(std::round(float(card_height) / s));
    c.x = (width > c.width ? width - c.width : 0) / 2;
    c.y = (height > c.height ? height - c.height : 0) / 2;
    // Rounding can make a crop side one pixel larger than the frame; these clamps keep the
    // rectangle inside width x height.
    c.x = std::min(c.x, width);
    c.y = std::min(c.y, height);
    c.width = std::min(c.width, width - c.x);
    c.height = std::min(c.height, height - c.y);
    return c;
}

std::string duration_text(double duration_s) {
    const double r = std::round(duration_s);
    uint64_t secs = 0;
    // NaN and values of 0 or less fall through both branches and leave secs at 0. Example: 75.6
    // rounds to 76 and prints "1:16"; minutes are not wrapped into hours.
    if (r >= 18446744073709551615.0) {
        secs = std::numeric_limits<uint64_t>::max();
    } else if (r > 0) {
        secs = uint64_t(r);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(secs / 60),
                  static_cast<unsigned long long>(secs % 60));
    return buf;
}

PillSpan duration_pill(float text_width) {
    // 22 pixels of padding on each side of the text, matching the pen offset in card_image; the
    // right edge is fixed at 1152, 48 pixels in from the card's right edge.
    const float aw = text_width + 44.0f;
    const float left = 1152.0f - aw;
    return {left, left + aw};
}

float measure_text(const Font& font, std::string_view text, float size) {
    const float em = float(font.ascender() - font.descender());
    float w = 0.0f;
    // Uses the same size / (ascender - descender) scale and the same kerning-free advances as
    // draw_text, so the pill fits the text that is drawn.
    for (char32_t ch : code_points(text)) w += font.advance(font.glyph_index(ch)) * size / em;
    return w;
}

Result<RgbImage> card_image(const RgbImage& frame, double duration_s) {
    if (auto st = check_frame(frame); !st) return std::unexpected(st.error());
    const CropRect c = card_crop(frame.width, frame.height);
    // A frame that check_frame accepts can still give an empty crop, for example when rounding
    // yields a zero side.
    if (c.width == 0 || c.height == 0) return fail("invalid preview frame");
    RgbImage crop(c.width, c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
        const uint8_t* src = frame.at(c.x, c.y + y);
        std::copy(src, src + size_t(c.width) * 3, crop.at(0, y));
    }
    RgbImage card = resize_triangle(crop, card_width, card_height);
    darken(card);
    draw_shapes(card);

    const Font font = parse_card_font();
    draw_text(card, font, "vantrel", 44.0f, 122.0f, 568.0f);
    const std::string text = duration_text(duration_s);
    const PillSpan pill = duration_pill(measure_text(font, text, 36.0f));
    paint(card, 524, 582, long(std::floor(pill.left)), long(std::ceil(pill.right)), black, 0.62f,
          rounded_rect(pill.left, 524, pill.right, 582, 29));
    draw_text(card, font, text, 36.0f, pill.left + 22.0f, 566.0f);
    return card;
}

Result<RgbImage> thumbnail_image(const RgbImage& frame) {
    if (auto st = check_frame(frame); !st) return std::unexpected(st.error());
    // Frames no wider than the limit come back as an unscaled copy.
    if (frame.width <= thumbnail_max_width) return frame;
    // Keeps the aspect ratio: 1920x1080 gives round(1080 x 1280 / 1920) = 720 rows; max with 1
    // stops a very wide frame from getting zero rows.
    const float h = std::round(float(frame.height) * float(thumbnail_max_width) / float(frame.width));
    return resize_triangle(frame, thumbnail_max_width, std::max<uint32_t>(to_u32(h), 1));
}

Result<int> encode_card_jpeg(const RgbImage& card, std::vector<uint8_t>& out, size_t limit) {
    JpegEncoder encoder;
    int used = 0;
    for (int quality : card_qualities) {
        if (auto st = encoder.encode(card, quality, out); !st) return std::unexpected(st.error());
        used = quality;
        // Stops at the first quality under the limit; when none gets under it, the loop ends with
        // the last, lowest quality's bytes left in out.
        if (out.size() < limit) break;
    }
    return used;
}

Status make_thumbnail(const RgbImage& frame, const std::filesystem::path& path) {
    if (auto st = check_frame(frame); !st) return st;
    JpegEncoder encoder;
    std::vector<uint8_t> bytes;
    // Small frames are encoded directly, which spares the copy that thumbnail_image would make.
    if (frame.width <= thumbnail_max_width) {
        if (auto st = encoder.encode(frame, thumbnail_quality, bytes); !st) return st;
    } else {
        auto image = thumbnail_image(frame);
        if (!image) return std::unexpected(image.error());
        if (auto st = encoder.encode(*image, thumbnail_quality, bytes); !st) return st;
    }
    return write_file(path, bytes);
}

Status render_card(const RgbImage& frame, double duration_s, const std::filesystem::path& path) {
    auto card = card_image(frame, duration_s);
    if (!card) return std::unexpected(card.error());
    std::vector<uint8_t> bytes;
    if (auto q = encode_card_jpeg(*card, bytes); !q) return std::unexpected(q.error());
    return write_file(path, bytes);
}

}  // namespace vantrel
