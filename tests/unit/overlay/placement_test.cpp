// Geometry of the overlay windows: the region of a selection, the border,
// toolbar and bubble placements, and the camera page URL.

#include "app/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel {
namespace {

// Builds a monitor entry of the given physical pixel size, scale factor and origin. With the
// defaults it sits at 0,0 with scale 1, so every result below is in the monitor's own pixels
// unless a case passes an origin.
MonitorEntry monitor(uint32_t w, uint32_t h, double scale = 1.0, int32_t left = 0, int32_t top = 0) {
    MonitorEntry m;
    m.scale_factor = scale;
    m.left = left;
    m.top = top;
    m.pixel_width = w;
    m.pixel_height = h;
    return m;
}

// One row of the selection table: the raw position and extent as the page sends them, whether a
// region is expected, and that region, which is compared only when ok is true.
struct SelectionCase {
    const char* name;
    double x, y, w, h;
    bool ok;
    Region region;  // when ok
};

// Every row uses one 1920x1080 monitor at the origin. Sizes round half away from zero and odd
// sizes then drop to even, so 101x77 gives 100x76 and 15.5 gives 16. Since 15.4 rounds to 15 and
// is refused, 16 is the smallest side accepted here. A negative extent flips the edges, so 740
// with -640 covers 100..740. Clamping comes before evening: 1903 + 100 is cut at 1920 to 17, then
// made 16.
TEST(RegionFromSelection, Table) {
    const MonitorEntry m = monitor(1920, 1080);
    // An infinite extent saturates instead of failing, so the row that uses it ends up as the
    // whole monitor.
    const double inf = std::numeric_limits<double>::infinity();
    const SelectionCase cases[] = {
        {"plain", 100, 200, 640, 480, true, {100, 200, 640, 480}},
        {"width 15.5 rounds to 16", 10, 10, 15.5, 100, true, {10, 10, 16, 100}},
        {"width 15.4 rounds to 15", 10, 10, 15.4, 100, false, {}},
        {"height 15.4 rounds to 15", 10, 10, 100, 15.4, false, {}},
        {"odd sizes rounded down to even", 3, 5, 101, 77, true, {3, 5, 100, 76}},
        {"position rounds half away from zero", 10.5, 20.5, 100, 100, true, {11, 21, 100, 100}},
        {"clamped at the right edge to 17 gives 16", 1903, 0, 100, 100, true, {1903, 0, 16, 100}},
        {"negative sizes flip the edges", 740, 680, -640, -480, true, {100, 200, 640, 480}},
        {"negative width -15.5 rounds to -16", 30, 10, -15.5, 100, true, {14, 10, 16, 100}},
        {"beyond every edge is cut to the monitor", -50, -60, 3000, 2000, true, {0, 0, 1920, 1080}},
        {"beyond the right edge leaves too little", 1910, 0, 400, 400, false, {}},
        {"wholly outside", 5000, 5000, 100, 100, false, {}},
        {"left of the monitor", -300, 10, 200, 100, false, {}},
        {"zero size", 10, 10, 0, 0, false, {}},
        {"huge values saturate and clamp", -1e300, -1e300, 1e300, 1e300, false, {}},
        {"infinite extent clamps", 0, 0, inf, inf, true, {0, 0, 1920, 1080}},
        {"huge negative width from the far right", 1e300, 0, -1e300, 100, true, {0, 0, 1920, 100}},
    };
    // Each row runs under its own trace name, so a failing expectation reports which row broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = region_from_selection(m, c.x, c.y, c.w, c.h);
        // Every refused row, whether too narrow, wholly outside or zero-sized, must give the
        // single message "selection too small". The continue skips the region checks, which need a
        // value.
        if (!c.ok) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, "selection too small");
            continue;
        }
        // The streamed error message shows why an expected region was refused.
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->x, c.region.x);
        EXPECT_EQ(r->y, c.region.y);
        EXPECT_EQ(r->width, c.region.width);
        EXPECT_EQ(r->height, c.region.height);
    }
}

// The backward drag starts at the far corner, 1101,1002, with -801,-601. Both drags then cover
// 300..1101 by 401..1002 and must round to the same even-sized region.
TEST(RegionFromSelection, DraggedEitherWayGivesTheSameRegion) {
    const MonitorEntry m = monitor(2560, 1440);
    // The page sends whole physical pixels.
    auto forward = region_from_selection(m, 300, 401, 801, 601);
    auto backward = region_from_selection(m, 300 + 801, 401 + 601, -801, -601);
    ASSERT_TRUE(forward && backward);
    EXPECT_EQ(forward->x, backward->x);
    EXPECT_EQ(forward->y, backward->y);
    EXPECT_EQ(forward->width, backward->width);
    EXPECT_EQ(forward->height, backward->height);
}

// A 0x0 monitor leaves nothing after clamping, so even a plain 100x100 selection at its origin is
// refused.
TEST(RegionFromSelection, EmptyMonitorRefusesEverything) {
    EXPECT_FALSE(region_from_selection(monitor(0, 0), 0, 0, 100, 100));
}

// One toolbar row: a monitor, the recorded region in monitor pixels, and the expected desktop
// position and physical size.
struct ToolbarCase {
    const char* name;
    MonitorEntry m;
    Region region;
    Placement expected;
};

// At scale 1 the toolbar is 600x84, with a 12 pixel gap that stays 12 at every scale. It goes
// below the region if bottom + 12 + height fits the monitor. Otherwise it goes above if top -
// height - 12 is not negative. Failing both, it sits over the region's lower edge at bottom -
// height - 12, clamped to 0. In "one pixel short", 985 + 12 + 84 = 1081 > 1080, so it goes above
// at 200 - 96 = 104.
TEST(ToolbarPlacement, Table) {
    const ToolbarCase cases[] = {
        {"below the region", monitor(1920, 1080), {100, 100, 800, 400},
         {{100 + 400 - 300, 100 + 400 + 12}, {600, 84}}},
        {"exactly fits below", monitor(1920, 1080), {660, 0, 600, 1080 - 84 - 12},
         {{660, 1080 - 84}, {600, 84}}},
        {"one pixel short below: above", monitor(1920, 1080), {660, 200, 600, 1080 - 84 - 12 - 199},
         {{660, 200 - 84 - 12}, {600, 84}}},
        {"above the region near the bottom", monitor(1920, 1080), {660, 500, 600, 540},
         {{660, 500 - 96}, {600, 84}}},
        {"full height: over the lower edge", monitor(1920, 1080), {0, 0, 1920, 1080},
         {{660, 1080 - 84 - 12}, {600, 84}}},
        {"over the lower edge clamped to y 0", monitor(1920, 100), {0, 0, 1920, 90},
         {{660, 0}, {600, 84}}},
        {"narrow region at the left edge pushed inside", monitor(1920, 1080), {0, 100, 16, 16},
         {{0, 128}, {600, 84}}},
        {"narrow region at the right edge pushed inside", monitor(1920, 1080), {1904, 100, 16, 16},
         {{1320, 128}, {600, 84}}},
        {"monitor narrower than the toolbar", monitor(400, 1080), {100, 100, 100, 100},
         {{0, 212}, {600, 84}}},
        {"offset monitor adds its origin", monitor(1920, 1080, 1.0, -1920, 200), {100, 100, 800, 400},
         {{-1920 + 200, 200 + 512}, {600, 84}}},
        {"halves truncate", monitor(1920, 1080, 1.0075), {1001, 100, 35, 16},
         {{1001 + 17 - 302, 128}, {605, 85}}},
        {"scale 1.5", monitor(3840, 2160, 1.5), {1000, 600, 1000, 600},
         {{1000 + 500 - 450, 1212}, {900, 126}}},
    };
    // x is the region's centre minus half the toolbar width, each half truncated, then clamped
    // into the monitor. At the left edge 8 - 300 = -292 becomes 0, and at the right edge 1904 + 8
    // - 300 = 1612 becomes 1920 - 600 = 1320. Scale 1.0075 gives 605x85, since 604.5 rounds up,
    // and x = 1001 + 17 - 302. Scale 1.5 gives 900x126, placed below at 600 + 600 + 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement p = toolbar_placement(c.m, c.region);
        EXPECT_EQ(p.position.x, c.expected.position.x);
        EXPECT_EQ(p.position.y, c.expected.position.y);
        EXPECT_EQ(p.size.width, c.expected.size.width);
        EXPECT_EQ(p.size.height, c.expected.size.height);
    }
}

// The border grows the region by a 3 pixel width, scaled and rounded half away from zero, on each
// side. At scale 1 this gives 100 - 3 = 97 and 640 + 6 = 646, and at scale 2 the width 6 gives 4,4
// and 112. The monitor origin is added, so the second call starts at x 1920 - 5.
TEST(BorderPlacement, GrowsByTheScaledWidth) {
    EXPECT_EQ(border_placement(monitor(1920, 1080), {100, 200, 640, 480}),
              (Placement{{97, 197}, {646, 486}}));
    // 3 x 1.5 = 4.5 rounds away from zero to 5.
    EXPECT_EQ(border_placement(monitor(3840, 2160, 1.5, 1920, 0), {0, 0, 100, 100}),
              (Placement{{1915, -5}, {110, 110}}));
    EXPECT_EQ(border_placement(monitor(3840, 2160, 2.0), {10, 10, 100, 100}),
              (Placement{{4, 4}, {112, 112}}));
}

// The bubble sits a 20 pixel margin inside the region's bottom-right corner, for example 100 + 800
// - 180 - 20 = 700. The size index picks the side: 0 gives 180 and 1 gives 240. Index 5 gives 320,
// the same as index 2 in a later test.
TEST(BubblePlacement, InsideTheBottomRightCorner) {
    EXPECT_EQ(bubble_placement(monitor(1920, 1080), {100, 100, 800, 600}, 0),
              (Placement{{100 + 800 - 180 - 20, 100 + 600 - 180 - 20}, {180, 180}}));
    EXPECT_EQ(bubble_placement(monitor(1920, 1080), {0, 0, 800, 600}, 1),
              (Placement{{800 - 260, 600 - 260}, {240, 240}}));
    EXPECT_EQ(bubble_placement(monitor(1920, 1080), {0, 0, 800, 600}, 5),
              (Placement{{800 - 340, 600 - 340}, {320, 320}}));
}

// The region lies far enough inside the monitor that no clamping changes the corner position.
TEST(BubblePlacement, ScaleOneAndAHalf) {
    // 180 x 1.5 = 270, margin 20 x 1.5 = 30, offset by the monitor's origin.
    EXPECT_EQ(bubble_placement(monitor(3840, 2160, 1.5, 100, 50), {1000, 1000, 1000, 1000}, 0),
              (Placement{{100 + 1000 + 1000 - 300, 50 + 1000 + 1000 - 300}, {270, 270}}));
}

// The region is only 100x150, so 300 + 100 - 320 - 20 = 60 would lie left of it. The bubble
// instead starts at the region's top-left corner, 300,400, shifted by the monitor origin 10,20.
TEST(BubblePlacement, LargerThanTheRegionStartsAtItsCorner) {
    EXPECT_EQ(bubble_placement(monitor(1920, 1080, 1.0, 10, 20), {300, 400, 100, 150}, 2),
              (Placement{{310, 420}, {320, 320}}));
}

// The bottom-right corner, position plus old physical size, stays fixed: 1000 + 180 - 240 = 940.
// In the second call the new side is 180 x 1.5 = 270, so 1000 + 480 - 270 = 1210.
TEST(ResizedBubble, KeepsTheBottomRightCorner) {
    EXPECT_EQ(resized_bubble({1000, 800}, {180, 180}, 1.0, 240), (Placement{{940, 740}, {240, 240}}));
    EXPECT_EQ(resized_bubble({1000, 800}, {480, 480}, 1.5, 180), (Placement{{1210, 1010}, {270, 270}}));
}

// Scaling rounds half away from zero for both signs, taking 4.5 to 5 and -4.5 to -5, and
// out-of-range products pin to the int32 limits. NaN becomes 0, and negatives become 0 in the
// unsigned overloads for both double and int64. 5e9 pins to the uint32 maximum.
TEST(Scaling, RoundsHalfAwayFromZeroAndSaturates) {
    EXPECT_EQ(scaled_i32(3, 1.5), 5);
    EXPECT_EQ(scaled_i32(3, -1.5), -5);
    EXPECT_EQ(scaled_i32(600, 1.25), 750);
    EXPECT_EQ(scaled_i32(1, 1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(scaled_i32(1, -1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturate_i32(std::nan("")), 0);
    EXPECT_EQ(saturate_u32(-3.0), 0u);
    EXPECT_EQ(saturate_u32(int64_t{-3}), 0u);
    EXPECT_EQ(saturate_u32(5e9), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(saturate_i64(1e19), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(saturate_i64(-1e19), std::numeric_limits<int64_t>::min());
}

// Letters, digits and the marks - . _ ~ pass through. Every other byte, slash, percent and plus
// included, becomes % and two uppercase hex digits, one per UTF-8 byte, so é becomes %C3%A9. No
// device and an empty name give the same URL with an empty value.
TEST(CameraPageUrl, PercentEncodesEveryOtherByte) {
    EXPECT_EQ(camera_page_url(std::nullopt), "camera?device=");
    EXPECT_EQ(camera_page_url(std::string()), "camera?device=");
    EXPECT_EQ(camera_page_url("Integrated Camera (1)"), "camera?device=Integrated%20Camera%20%281%29");
    EXPECT_EQ(camera_page_url("Caméra"), "camera?device=Cam%C3%A9ra");
    EXPECT_EQ(camera_page_url("a-b.c_d~e/f%+"), "camera?device=a-b.c_d~e%2Ff%25%2B");
    // The explicit length keeps the embedded zero byte, which encodes as %00 instead of ending the
    // input.
    EXPECT_EQ(percent_encode(std::string_view("\x00\xff", 2)), "%00%FF");
}

// The second monitor spans 1920..3200 by 0..1024. Right and bottom edges are exclusive, so
// 1919,1079 belongs to the first and 1920,0 to the second. 3200,0 and 2000,1030 lie outside both
// and give 0, as do an unknown cursor and an empty list.
TEST(MonitorIndexAt, FirstHoldingElseZero) {
    const std::vector<MonitorEntry> ms = {monitor(1920, 1080), monitor(1280, 1024, 1.0, 1920, 0)};
    EXPECT_EQ(monitor_index_at(ms, Point{2000, 10}), 1u);
    EXPECT_EQ(monitor_index_at(ms, Point{1919, 1079}), 0u);
    EXPECT_EQ(monitor_index_at(ms, Point{1920, 0}), 1u);
    EXPECT_EQ(monitor_index_at(ms, Point{3200, 0}), 0u);   // right of the second
    EXPECT_EQ(monitor_index_at(ms, Point{2000, 1030}), 0u);  // below the second
    EXPECT_EQ(monitor_index_at(ms, std::nullopt), 0u);
    EXPECT_EQ(monitor_index_at({}, Point{5, 5}), 0u);
}

}  // namespace
}  // namespace vantrel
