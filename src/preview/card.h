#pragma once
// The steps of the share card and the thumbnail, exposed so that their pixels
// can be checked before JPEG encoding. render_card/make_thumbnail
// (preview/preview.h) are these plus the encode and the file write.

#include <cstdint>
#include <string>
#include <vector>

#include "preview/image.h"
#include "util/error.h"

namespace vantrel {

inline constexpr uint32_t card_width = 1200;
inline constexpr uint32_t card_height = 630;
// The card's JPEG is the first of these qualities that comes out under
// card_size_limit bytes, else the last.
inline constexpr int card_qualities[] = {86, 78, 70, 62, 54, 46};
inline constexpr size_t card_size_limit = 296961;
inline constexpr int thumbnail_quality = 85;
inline constexpr uint32_t thumbnail_max_width = 1280;

struct CropRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The part of a width x height frame that is scaled to the card (clamped to it).
CropRect card_crop(uint32_t width, uint32_t height);

// "m:ss" of the rounded duration (negative counts as 0).
std::string duration_text(double duration_s);

// The pill's left and right edges around the duration text.
struct PillSpan {
    float left = 0, right = 0;
};
PillSpan duration_pill(float text_width);

// Width in pixels of `text` at `size` as the card measures it.
float measure_text(const class Font& font, std::string_view text, float size);

// The finished card before encoding. Error on an invalid or empty frame.
Result<RgbImage> card_image(const RgbImage& frame, double duration_s);

// The thumbnail's pixels before encoding. Error on an invalid or empty frame.
Result<RgbImage> thumbnail_image(const RgbImage& frame);

// Encodes by the card's quality ladder into `out` (emptied first); returns the
// quality used. `limit` is card_size_limit except in tests.
Result<int> encode_card_jpeg(const RgbImage& card, std::vector<uint8_t>& out,
                             size_t limit = card_size_limit);

}  // namespace vantrel
