/*
 * Wraps a FreeType face parsed from memory and draws UTF-8 text onto an RgbImage. parse owns a
 * private FT_Library per Font; render loads a glyph's unscaled outline, maps it to 26.6 pixel
 * coordinates at the pen, and rasterizes it into a coverage buffer held in the Face. rasterize,
 * from the header, walks that buffer and draw_text blends each pixel toward white, moving the pen
 * by scaled advances.
 */
#include "preview/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <vector>

extern const unsigned char vantrel_card_font[];
extern const std::size_t vantrel_card_font_size;

namespace vantrel {

// Holds the library and face together so that they share one lifetime; the coverage buffer is
// reused by every render, which is why Coverage::gray is only good until the next call.
struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint8_t> bitmap;  // the last rendered glyph's coverage

    ~Face() {
        // The face is released before the library that created it, as FreeType requires.
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font(std::unique_ptr<Face> face) : face_(std::move(face)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

Result<Font> Font::parse(std::span<const uint8_t> bytes) {
    auto face = std::make_unique<Face>();
    // Should a later step fail, the unique_ptr's destructor frees whatever was already made.
    if (FT_Init_FreeType(&face->library) != 0) return fail("could not start the font rasterizer");
    // FreeType reads the bytes in place, which is why the header requires them to outlive the
    // Font; bitmap-only faces are rejected because render works on outlines.
    if (FT_New_Memory_Face(face->library, bytes.data(), FT_Long(bytes.size()), 0, &face->face) != 0 ||
        !FT_IS_SCALABLE(face->face)) {
        return fail("could not parse the font");
    }
    return Font(std::move(face));
}

int Font::ascender() const { return face_->face->ascender; }
int Font::descender() const { return face_->face->descender; }

uint32_t Font::glyph_index(char32_t code_point) const {
    return FT_Get_Char_Index(face_->face, FT_ULong(code_point));
}

float Font::advance(uint32_t glyph) const {
    FT_Fixed adv = 0;
    // With FT_LOAD_NO_SCALE the advance is in font units.
    if (FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
    return float(adv);
}

bool Font::render(uint32_t glyph, float scale, float x, float y, Coverage& out) const {
    FT_Face f = face_->face;
    // Reloading the glyph unscaled and unhinted each time gives a fresh outline, so the in-place
    // transforms below never pile up from call to call.
    if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return false;
    FT_GlyphSlot slot = f->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return false;

    // Font units -> 26.6 pixels, y still pointing up; then the pen, with the
    // image's y axis flipped so that outline y = -(image row).
    FT_Outline* outline = &slot->outline;
    // The scale as a 16.16 matrix entry, times 64, so one font unit becomes scale pixels in 26.6
    // units.
    const FT_Fixed k = FT_Fixed(std::lround(double(scale) * 64.0 * 65536.0));
    FT_Matrix m{k, 0, 0, k};
    FT_Outline_Transform(outline, &m);
    // y is negated so that image row y becomes outline height -y, which puts the baseline on row y
    // with y pointing up.
    FT_Outline_Translate(outline, FT_Pos(std::lround(double(x) * 64.0)),
                         FT_Pos(std::lround(-double(y) * 64.0)));
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    const long left = static_cast<long>(std::floor(double(box.xMin) / 64.0));
    const long right = static_cast<long>(std::ceil(double(box.xMax) / 64.0));
    const long bottom = static_cast<long>(std::floor(double(box.yMin) / 64.0));
    const long top = static_cast<long>(std::ceil(double(box.yMax) / 64.0));
    const long width = right - left, rows = top - bottom;
    // Rejects empty boxes and any box wider or taller than 16384 pixels before the buffer is sized
    // from them.
    if (width <= 0 || rows <= 0 || width > 16384 || rows > 16384) return false;
    // Moves the box's bottom-left corner to the origin so that the whole glyph lands inside the
    // bitmap.
    FT_Outline_Translate(outline, -left * 64, -bottom * 64);

    face_->bitmap.assign(size_t(width) * size_t(rows), 0);
    FT_Bitmap bm{};
    bm.rows = unsigned(rows);
    bm.width = unsigned(width);
    // A positive pitch makes row 0 the top row of the bitmap.
    bm.pitch = int(width);
    bm.buffer = face_->bitmap.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(face_->library, outline, &bm) != 0) return false;

    // Bitmap row 0 is the top: outline y in [top - 1, top], image row -top.
    out.left = int(left);
    // The bitmap's top row lies at outline height top, and outline height -top is image row -top.
    out.top = int(-top);
    out.width = int(width);
    out.rows = int(rows);
    out.pitch = int(width);
    out.gray = face_->bitmap.data();
    return true;
}

std::span<const uint8_t> card_font_bytes() {
    return {vantrel_card_font, vantrel_card_font_size};
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = uint8_t(text[i]);
        size_t need = 0;
        char32_t cp = 0, min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // Each lead byte class sets how many continuation bytes follow, its payload bits, and
            // the smallest code point it may encode, which catches overlong forms.
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3, cp = b & 0x07, min = 0x10000;
        } else {
            // Lone continuation bytes (0x80..0xBF) and lead bytes 0xF8 and above land here.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops early at a non-continuation byte or at the end of the text. Example: C3 A9 gives
        // (0x03 << 6) | 0x29 = U+00E9.
        for (; k <= need && i + k < text.size(); ++k) {
            const auto c = uint8_t(text[i + k]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k != need + 1 || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Skips only the lead and the continuations already read, so the byte that broke the
            // sequence is decoded again as the start of the next one.
            i += k;
            continue;
        }
        out.push_back(cp);
        i += k;
    }
    return out;
}

void draw_text(RgbImage& image, const Font& font, std::string_view text, float size, float x,
               float y) {
    if (text.empty() || !image.valid()) return;
    // Scales so that ascender minus descender spans `size` pixels.
    const float scale = size / float(font.ascender() - font.descender());
    float pen = x;
    for (char32_t cp : code_points(text)) {
        const uint32_t glyph = font.glyph_index(cp);
        font.rasterize(glyph, scale, pen, y, [&](int px, int py, float c) {
            if (px < 0 || py < 0 || uint32_t(px) >= image.width || uint32_t(py) >= image.height) return;
            uint8_t* p = image.at(uint32_t(px), uint32_t(py));
            for (int ch = 0; ch < 3; ++ch) {
                // Coverage mixes the pixel toward white, which is the same blend rule as the
                // card's shapes but always uses 255.
                const float v = std::round(float(p[ch]) * (1.0f - c) + 255.0f * c);
                p[ch] = uint8_t(std::clamp(v, 0.0f, 255.0f));
            }
        });
        // A missing glyph is drawn as glyph 0 and still moves the pen by its advance; a glyph
        // whose advance cannot be read moves it by 0.
        pen += font.advance(glyph) * scale;
    }
}

}  // namespace vantrel
