/*
 * Checks the share card renderer: the crop of a frame to the 1200 by 630 shape, the darkened
 * background and drawn shapes, the duration pill and its font, text drawing at the image edges,
 * the JPEG quality ladder and the file render_card writes. The helpers dark and over recompute
 * expected channel values, so most checks compare exact bytes. The Card fixture renders one card
 * from a flat grey 1920 by 1080 frame once per suite, and each TEST_F only reads that shared
 * image.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "preview/card.h"
#include "preview/font.h"
#include "preview/jpeg.h"
#include "preview/preview.h"
#include "preview_fixtures.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// A channel of the background after the darkening of row y.
int dark(int v, int y) {
    // t is 0 above row 327.6 and 1 at row 630, so the factor falls from 0.86 to 0.38 × 0.86 ≈
    // 0.33. The product is truncated, not rounded: v = 200 gives 172 on row 0, but 171 on row 328,
    // where t ≈ 0.0013 pulls the factor just under 0.86.
    const float t = std::clamp((float(y) - 327.6f) / 302.4f, 0.0f, 1.0f);
    const float factor = (t * -0.62f * t + 1.0f) * 0.86f;
    return int(float(v) * factor);
}
// Blends colour over v at opacity a and rounds to nearest, e.g. over(172, 0, 0.22f) =
// round(134.16) = 134.
int over(int v, int colour, float a) { return int(std::round(float(v) * (1 - a) + float(colour) * a)); }

const Px accent{255, 90, 54};
const Px white{255, 255, 255};

class Card : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto c = card_image(flat(1920, 1080, 200, 200, 200), 0.0);
        ASSERT_TRUE(c) << to_string(c.error());
        grey_ = new RgbImage(std::move(*c));
    }
    static void TearDownTestSuite() { delete grey_; }
    static RgbImage* grey_;
};
RgbImage* Card::grey_ = nullptr;

TEST(CardCrop, Examples) {
    struct Case {
        uint32_t w, h;
        CropRect want;
    };
    // Each crop keeps the 1200:630 shape, truncates the scaled side and centres the cut: 1920x1080
    // gives height 1920 × 630 / 1200 = 1008 and y = (1080 − 1008) / 2 = 36, and 4000x16 gives
    // width 16 × 1200 / 630 ≈ 30.5 → 30 and x = (4000 − 30) / 2 = 1985.
    const Case cases[] = {
        {1920, 1080, {0, 36, 1920, 1008}}, {600, 1000, {0, 342, 600, 315}},
        {4000, 16, {1985, 0, 30, 16}},     {1200, 630, {0, 0, 1200, 630}},
        {1, 1, {0, 0, 1, 1}},              {16, 5000, {0, 2496, 16, 8}},
    };
    for (const Case& c : cases) {
        const CropRect r = card_crop(c.w, c.h);
        EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.want.height) << c.w << "x" << c.h;
    }
}

TEST(CardCrop, AWideFrameIsCutFromItsMiddle) {
    // 4000 x 16: columns 1985..2014 are used; left half 100, right half 200, rest 0.
    RgbImage frame(4000, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 4000; ++x) {
            uint8_t* p = frame.at(x, y);
            p[0] = p[1] = p[2] = x < 1985 || x > 2014 ? 0 : (x < 2000 ? 100 : 200);
        }
    auto card = card_image(frame, 1.0);
    ASSERT_TRUE(card);
    ASSERT_EQ(card->width, 1200u);
    ASSERT_EQ(card->height, 630u);
    // Rows 100 and 10 lie above the darkening, so the expected values are 100 × 0.86 = 86 and 200
    // × 0.86 = 172; any column of 0 pulled in from outside the cut would lower them.
    EXPECT_EQ(px(*card, 0, 100).r, dark(100, 100));
    EXPECT_EQ(px(*card, 1199, 100).r, dark(200, 100));
    EXPECT_EQ(px(*card, 300, 10).r, dark(100, 10));
}

TEST_F(Card, Darkening) {
    const RgbImage& c = *grey_;
    // Columns 10 and 1190 lie clear of every shape, so only the background factor shows.
    for (uint32_t y : {0u, 100u, 327u}) {
        EXPECT_EQ(px(c, 10, y), (Px{172, 172, 172})) << y;
        EXPECT_EQ(px(c, 1190, y), (Px{172, 172, 172})) << y;
    }
    EXPECT_EQ(px(c, 10, 328), (Px{171, 171, 171}));
    EXPECT_EQ(px(c, 10, 629).r, dark(200, 629));
    EXPECT_NEAR(px(c, 10, 629).r, 200 * 0.33, 1.5);
}

TEST_F(Card, Shapes) {
    const RgbImage& c = *grey_;
    // centre disk, with the play triangle inside it
    EXPECT_EQ(px(c, 550, 305), accent);
    EXPECT_EQ(px(c, 600, 305), white);
    EXPECT_EQ(px(c, 585, 280), white);
    EXPECT_EQ(px(c, 625, 290), accent);  // right of the triangle's upper edge
    // shadow: inside its radius but outside the centre disk; its top rows are never drawn
    EXPECT_EQ(px(c, 600, 228).r, over(172, 0, 0.22f));
    // Row 228, two rows lower, is inside the shadow, whose black at 0.22 turns the undarkened 172
    // into 134; this row keeps the plain background.
    EXPECT_EQ(px(c, 600, 226).r, 172);
    EXPECT_EQ(px(c, 600, 380).r, dark(200, 380));  // below the shadow's reach (373)
    // tile and its rounded corner
    EXPECT_EQ(px(c, 52, 560), (Px{10, 10, 10}));
    EXPECT_EQ(px(c, 48, 524).r, dark(200, 524));
    EXPECT_EQ(px(c, 47, 560).r, dark(200, 560));
    // bracket bar 1, fully and partly covered (12 of 16 samples over the tile)
    EXPECT_EQ(px(c, 63, 540), white);
    // One bar blends white at 0.75 over the tile's 10, giving round(193.75) = 194; where the next
    // line's two bars overlap, the blend repeats over 194, giving 240.
    EXPECT_EQ(px(c, 61, 545).r, over(10, 255, 0.75f));
    EXPECT_EQ(px(c, 61, 540).r, over(over(10, 255, 0.75f), 255, 0.75f));  // bars 1 and 2 overlap
    EXPECT_EQ(px(c, 70, 539), white);   // bar 2
    EXPECT_EQ(px(c, 90, 566), white);   // bars 5 and 6
    EXPECT_EQ(px(c, 75, 545), (Px{10, 10, 10}));  // between bracket and dot
    // tile dot
    EXPECT_EQ(px(c, 77, 553), accent);
}

TEST_F(Card, ProductWordAndPill) {
    const RgbImage& c = *grey_;
    int bright = 0;
    for (uint32_t y = 530; y < 575; ++y)
        for (uint32_t x = 118; x < 300; ++x) bright += px(c, x, y).r == 255;
    EXPECT_GT(bright, 300);  // solid glyph interiors of "vantrel"

    auto font = Font::parse(card_font_bytes());
    ASSERT_TRUE(font);
    // The pill's right edge is fixed at 1152 while its left edge moves with the text width
    // measured at 36 px; at 1041.82, column 1042 lies inside and 1040 outside.
    const PillSpan pill = duration_pill(measure_text(*font, "0:00", 36.0f));
    EXPECT_NEAR(pill.left, 1041.82f, 0.01f);
    EXPECT_FLOAT_EQ(pill.right, 1152.0f);
    // inside the pill above the text: black at 0.62
    EXPECT_EQ(px(c, 1100, 528).r, over(dark(200, 528), 0, 0.62f));
    EXPECT_EQ(px(c, 1042, 553).r, over(dark(200, 553), 0, 0.62f));
    // outside the visited columns and rows
    EXPECT_EQ(px(c, 1040, 553).r, dark(200, 553));
    EXPECT_EQ(px(c, 1152, 553).r, dark(200, 553));
    EXPECT_EQ(px(c, 1100, 582).r, dark(200, 582));
    // the duration's glyphs are white-ish inside the pill, starting near x 1063.82
    int text = 0, first = 2000;
    for (uint32_t y = 540; y < 570; ++y)
        for (uint32_t x = 1042; x < 1152; ++x)
            if (px(c, x, y).r > 200) {
                ++text;
                first = std::min(first, int(x));
            }
    EXPECT_GT(text, 150);
    EXPECT_GE(first, 1063);
    EXPECT_LE(first, 1068);
}

TEST(CardFont, Metrics) {
    // Ascender minus descender is 1005 + 295 = 1300 units, the divisor used below to turn a glyph
    // advance into pixels; glyph index 0 marks a character the font lacks.
    auto font = Font::parse(card_font_bytes());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->ascender(), 1005);
    EXPECT_EQ(font->descender(), -295);
    EXPECT_EQ(font->advance(font->glyph_index(U'0')), 693.0f);
    EXPECT_EQ(font->advance(font->glyph_index(U':')), 311.0f);
    for (char32_t ch : std::u32string(U"vantrel0123456789: ")) EXPECT_NE(font->glyph_index(ch), 0u) << char(ch);
    EXPECT_EQ(font->glyph_index(U'\u4e2d'), 0u);
    EXPECT_FALSE(Font::parse(std::vector<uint8_t>{1, 2, 3}));
}

TEST(CardText, DurationTable) {
    struct Case {
        double secs;
        const char* text;
    };
    // Seconds round to nearest (59.4 → 0:59, 59.5 → 1:00), negative and NaN give 0:00, and minutes
    // never roll into hours, so 3600 is 60:00.
    const Case cases[] = {{0, "0:00"},   {59.5, "1:00"},      {600, "10:00"},   {-3, "0:00"},
                          {59.4, "0:59"}, {599.4, "9:59"},    {3600, "60:00"},  {0.5, "0:01"},
                          {NAN, "0:00"}};
    for (const Case& c : cases) EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;

    auto font = Font::parse(card_font_bytes());
    ASSERT_TRUE(font);
    const PillSpan a = duration_pill(measure_text(*font, "9:59", 36.0f));
    const PillSpan b = duration_pill(measure_text(*font, "10:00", 36.0f));
    EXPECT_LT(b.left, a.left);
    EXPECT_NEAR(a.right, 1152.0f, 1e-3);
    EXPECT_NEAR(b.right, 1152.0f, 1e-3);
}

TEST(CardText, DrawTextStaysInsideTheImage) {
    auto font = Font::parse(card_font_bytes());
    ASSERT_TRUE(font);
    RgbImage img = flat(100, 40, 0, 0, 0);
    // Empty text draws nothing; the next two calls start at a negative x or past the image, with
    // invalid UTF-8 and an unmapped character, and need only return and light some pixel.
    draw_text(img, *font, "", 30, 10, 30);
    EXPECT_EQ(img.pixels, flat(100, 40, 0, 0, 0).pixels);
    draw_text(img, *font, "vantrel 10:00 \xff\xfe unknown \xe4\xb8\xad", 30, -20, 10);
    draw_text(img, *font, "0", 200, 60, 150);
    int lit = 0;
    for (uint8_t v : img.pixels) lit += v > 0;
    EXPECT_GT(lit, 0);
    // a space only advances the pen
    RgbImage a = flat(100, 40, 0, 0, 0), b = flat(100, 40, 0, 0, 0);
    draw_text(a, *font, " 0", 30, 0, 30);
    // A 30 px space moves the pen advance × 30 / 1300 pixels, a fractional x; drawing "0" there
    // must match drawing " 0" from 0.
    const float space = font->advance(font->glyph_index(U' ')) * 30 / 1300;
    draw_text(b, *font, "0", 30, space, 30);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(CardJpeg, QualityLadder) {
    std::vector<uint8_t> out;
    auto q = encode_card_jpeg(flat(1200, 630, 40, 80, 120), out);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, 86);
    EXPECT_LT(out.size(), card_size_limit);

    // noise never gets small enough: written at 46 anyway
    const RgbImage hard = binary_noise(1200, 630);
    q = encode_card_jpeg(hard, out);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, 46);
    EXPECT_GE(out.size(), card_size_limit);
    JpegEncoder enc;
    std::vector<uint8_t> at46;
    ASSERT_TRUE(enc.encode(hard, 46, at46));
    EXPECT_EQ(out, at46);

    // an intermediate step: the first quality under the limit is taken
    std::vector<uint8_t> at70, at78;
    ASSERT_TRUE(enc.encode(hard, 70, at70));
    ASSERT_TRUE(enc.encode(hard, 78, at78));
    // The third argument overrides card_size_limit. A limit one byte above the size at 70 takes
    // 70; a limit equal to that size rejects it, so an encoding must be strictly smaller than the
    // limit.
    q = encode_card_jpeg(hard, out, at70.size() + 1);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, 70);
    EXPECT_EQ(out, at70);
    q = encode_card_jpeg(hard, out, at70.size());
    ASSERT_TRUE(q);
    EXPECT_LT(*q, 70);
}

TEST(CardFile, RenderCardWritesA1200x630BaselineJpeg) {
    TempDir dir;
    const auto path = dir.path() / "clip.card.jpg";
    ASSERT_TRUE(render_card(noise(1920, 1080), 42.0, path));
    const auto bytes = read_file(path);
    auto info = baseline_jpeg_info(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1200u);
    EXPECT_EQ(info->height, 630u);
    EXPECT_LT(bytes.size(), card_size_limit);

    // A missing parent directory reports the system's ENOENT text; an empty frame fails before any
    // file is made.
    auto st = render_card(noise(64, 64), 1.0, dir.path() / "nope" / "card.jpg");
    ASSERT_FALSE(st);
    EXPECT_EQ(to_string(st.error()), "No such file or directory");
    st = render_card(RgbImage(0, 0), 1.0, dir.path() / "empty.jpg");
    ASSERT_FALSE(st);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.jpg"));
}

}  // namespace
}  // namespace vantrel
