#pragma once
// A TrueType font parsed from bytes (FreeType), and the card's text drawing.
// A Font is used by one thread at a time (FreeType faces are not shared);
// the bytes it was parsed from must outlive it.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "preview/image.h"
#include "util/error.h"

namespace vantrel {

class Font {
public:
    static Result<Font> parse(std::span<const uint8_t> bytes);

    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    ~Font();

    // In font units (the card font: 1005 and -295).
    int ascender() const;
    int descender() const;
    // 0 when the font has no glyph for the code point.
    uint32_t glyph_index(char32_t code_point) const;
    // Horizontal advance in font units; 0 when the font gives none.
    float advance(uint32_t glyph) const;

    // Rasterizes `glyph` scaled by `scale` pixels per font unit with its
    // origin at (x, y), y the baseline (font heights point up), and calls
    // `blend(px, py, coverage)` for each pixel of its bounds whose coverage
    // (0..1] is above 0. Nothing is called for a glyph without an outline.
    template <class Blend>
    void rasterize(uint32_t glyph, float scale, float x, float y, Blend&& blend) const;

private:
    struct Face;
    explicit Font(std::unique_ptr<Face> face);
    // Bitmap of the glyph: `left`/`top` image coordinates of its first pixel.
    struct Coverage {
        int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
        const uint8_t* gray = nullptr;  // valid until the next call
    };
    bool render(uint32_t glyph, float scale, float x, float y, Coverage& out) const;

    std::unique_ptr<Face> face_;
};

template <class Blend>
void Font::rasterize(uint32_t glyph, float scale, float x, float y, Blend&& blend) const {
    Coverage cov;
    if (!render(glyph, scale, x, y, cov)) return;
    for (int r = 0; r < cov.rows; ++r) {
        const uint8_t* row = cov.gray + ptrdiff_t(r) * cov.pitch;
        for (int c = 0; c < cov.width; ++c) {
            if (row[c] != 0) blend(cov.left + c, cov.top + r, float(row[c]) / 255.0f);
        }
    }
}

// Decodes UTF-8; a byte that does not begin a valid sequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// The font the card is drawn with (Geist Bold, subset), held as data.
std::span<const uint8_t> card_font_bytes();

// Draws UTF-8 `text` in white into `image` at `size` pixels (ascender minus
// descender), pen at (x, y) with y the baseline. No kerning; glyph 0 for a
// character the font lacks; pixels outside the image are skipped.
void draw_text(RgbImage& image, const Font& font, std::string_view text, float size, float x,
               float y);

}  // namespace vantrel
