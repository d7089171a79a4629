/*
 * Checks the thumbnail path: frames wider than 1280 are scaled to that width with a triangle
 * filter, narrower ones pass through unchanged, and make_thumbnail writes a baseline JPEG. The
 * failure cases cover a missing directory, a frame whose pixel buffer is too short, and a write
 * cut short by a lowered file-size limit, each leaving no file behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "preview/card.h"
#include "preview/preview.h"
#include "preview_fixtures.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

TEST(Thumbnail, SizeTable) {
    struct Case {
        uint32_t w, h, tw, th;
    };
    // Height scales with the width and rounds to nearest, but stays at least 1: 17 × 1280 / 1281 ≈
    // 16.99 → 17, 16 × 1280 / 4000 = 5.12 → 5, and 1 × 1280 / 5000 ≈ 0.26 → 1.
    const Case cases[] = {
        {1280, 720, 1280, 720}, {1281, 17, 1280, 17}, {1920, 1080, 1280, 720},
        {4000, 16, 1280, 5},    {16, 16, 16, 16},     {5000, 1, 1280, 1},
    };
    for (const Case& c : cases) {
        auto t = thumbnail_image(flat(c.w, c.h, 10, 120, 240));
        ASSERT_TRUE(t) << c.w << "x" << c.h;
        EXPECT_EQ(t->width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t->height, c.th) << c.w << "x" << c.h;
        // a flat image stays flat through the filter
        EXPECT_EQ(px(*t, t->width - 1, t->height - 1), (Px{10, 120, 240}));
        EXPECT_EQ(px(*t, 0, 0), (Px{10, 120, 240}));
    }
}

TEST(Thumbnail, UpTo1280WideIsTheFrameItself) {
    const RgbImage frame = noise(1280, 33);
    auto t = thumbnail_image(frame);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, frame.pixels);
}

TEST(Thumbnail, TriangleFilterAveragesNeighbours) {
    // 2560 wide: each output pixel blends about four source columns, so a
    // one-pixel stripe pattern of 0 and 200 lands near 100.
    RgbImage frame(2560, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 2560; ++x) {
            uint8_t* p = frame.at(x, y);
            p[0] = p[1] = p[2] = x % 2 ? 200 : 0;
        }
    auto t = thumbnail_image(frame);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->height, 10u);
    // Every 97th column is checked, leaving out the first and last columns.
    for (uint32_t x = 1; x + 1 < t->width; x += 97) EXPECT_NEAR(px(*t, x, 5).r, 100, 2) << x;
}

TEST(Thumbnail, WritesABaselineJpeg) {
    TempDir dir;
    const auto path = dir.path() / "clip.jpg";
    ASSERT_TRUE(make_thumbnail(noise(1920, 1080), path));
    auto info = baseline_jpeg_info(read_file(path));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1280u);
    EXPECT_EQ(info->height, 720u);
    // truncates an existing file
    ASSERT_TRUE(make_thumbnail(flat(64, 32, 1, 2, 3), path));
    info = baseline_jpeg_info(read_file(path));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 64u);
}

TEST(Thumbnail, Failures) {
    TempDir dir;
    auto st = make_thumbnail(flat(32, 32, 0, 0, 0), dir.path() / "missing" / "clip.jpg");
    ASSERT_FALSE(st);
    EXPECT_EQ(to_string(st.error()), "No such file or directory");
    RgbImage broken(32, 32);
    // The buffer keeps 10 bytes where 32 × 32 × 3 are expected.
    broken.pixels.resize(10);
    st = make_thumbnail(broken, dir.path() / "clip.jpg");
    ASSERT_FALSE(st);
    EXPECT_EQ(to_string(st.error()), "invalid preview frame");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "clip.jpg"));
}

TEST(Thumbnail, AFileCutShortIsRemoved) {
    TempDir dir;
    const auto path = dir.path() / "clip.jpg";
    // Writes past 4 KiB fail (EFBIG) while the limit holds.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so an oversized write fails with EFBIG instead of ending the process; the
    // old limit and handler are restored before any ASSERT can return from the test.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto st = make_thumbnail(noise(640, 480), path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(st);
    EXPECT_EQ(to_string(st.error()), "File too large");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vantrel
