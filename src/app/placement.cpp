/*
 * Turns a dragged selection into a Region and places the overlay windows around it, all as
 * arithmetic on a MonitorEntry. region_from_selection clamps the selection to the monitor and
 * makes it even-sized. The border, toolbar and bubble placements then add the monitor's origin and
 * scaled logical sizes. Every narrowing saturates, so out-of-range values clip instead of
 * wrapping.
 */
#include "app/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

template <class T>
T saturate_from_double(double v) {
    // For unsigned T, lo is 0, so any negative value gives 0. Example for int32_t: 3e9 is at least
    // 2^31 and gives INT32_MAX, while -3e9 gives INT32_MIN.
    if (std::isnan(v)) return 0;
    // Both bounds are exact in double (zero or a power of two).
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    // digits is the count of value bits (31, 32 or 63 here), so this is one past T's largest
    // value; anything below it converts without overflow.
    const double hi_excl = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi_excl) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

template <class T, class Wide>
T saturate_from_int(Wide v) {
    // Example: the int64_t 5000000000 gives UINT32_MAX, and -1 gives 0 for uint32_t.
    if (v < static_cast<Wide>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > static_cast<Wide>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

}  // namespace

int64_t saturate_i64(double v) { return saturate_from_double<int64_t>(v); }
int32_t saturate_i32(double v) { return saturate_from_double<int32_t>(v); }
int32_t saturate_i32(int64_t v) { return saturate_from_int<int32_t>(v); }
uint32_t saturate_u32(double v) { return saturate_from_double<uint32_t>(v); }
uint32_t saturate_u32(int64_t v) { return saturate_from_int<uint32_t>(v); }

// Example: 3 logical pixels at scale 1.5 give 4.5, which rounds to 5.
int32_t scaled_i32(double logical, double scale) {
    // std::round rounds halves away from zero.
    return saturate_i32(std::round(logical * scale));
}

Result<Region> region_from_selection(const MonitorEntry& monitor, double x, double y,
                                     double width, double height) {
    // 128-bit intermediates: the rounded values may sit at the 64-bit limits,
    // and flipping or adding them must not overflow.
    using Wide = __int128;
    const Wide xi = saturate_i64(std::round(x));
    const Wide yi = saturate_i64(std::round(y));
    const Wide wi = saturate_i64(std::round(width));
    const Wide hi = saturate_i64(std::round(height));

    // A negative extent counts back from the anchor: x=100 with width=-40 gives left 60 and right
    // 100.
    Wide left = xi + std::min<Wide>(wi, 0);
    Wide right = left + (wi < 0 ? -wi : wi);
    Wide top = yi + std::min<Wide>(hi, 0);
    Wide bottom = top + (hi < 0 ? -hi : hi);

    const Wide pw = monitor.pixel_width;
    const Wide ph = monitor.pixel_height;
    // Only the part inside the monitor is kept: x=1900 with width=50 on a 1920-wide monitor gives
    // right 1920 and w=20.
    left = std::clamp<Wide>(left, 0, pw);
    right = std::clamp<Wide>(right, 0, pw);
    top = std::clamp<Wide>(top, 0, ph);
    bottom = std::clamp<Wide>(bottom, 0, ph);

    const Wide w = right - left;
    const Wide h = bottom - top;
    // The minimum is checked before rounding down to even, so w=17 passes and yields width 16.
    if (w < kMinSelection || h < kMinSelection) return fail("selection too small");

    Region region;
    region.x = static_cast<uint32_t>(left);
    region.y = static_cast<uint32_t>(top);
    region.width = static_cast<uint32_t>(w) & ~uint32_t{1};
    region.height = static_cast<uint32_t>(h) & ~uint32_t{1};
    return region;
}

Placement border_placement(const MonitorEntry& monitor, const Region& region) {
    // At scale 2, b is 6, so the window starts 6 pixels left of and above the region and is 12
    // wider and taller.
    const int64_t b = scaled_i32(kBorderLogicalWidth, monitor.scale_factor);
    Placement p;
    p.position.x = saturate_i32(int64_t{monitor.left} + region.x - b);
    p.position.y = saturate_i32(int64_t{monitor.top} + region.y - b);
    p.size.width = saturate_u32(int64_t{region.width} + 2 * b);
    p.size.height = saturate_u32(int64_t{region.height} + 2 * b);
    return p;
}

Placement toolbar_placement(const MonitorEntry& monitor, const Region& region) {
    const uint32_t tw_u = saturate_u32(std::round(kToolbarLogicalWidth * monitor.scale_factor));
    const uint32_t th_u = saturate_u32(std::round(kToolbarLogicalHeight * monitor.scale_factor));
    // 64-bit so that no sum of in-range values can overflow; results are
    // those of 32-bit arithmetic for every value a monitor can have.
    const int64_t tw = tw_u, th = th_u;
    const int64_t x = region.x, y = region.y, width = region.width, height = region.height;
    const int64_t pw = monitor.pixel_width, ph = monitor.pixel_height;

    int64_t ty;
    // Example at scale 1 (th 84): y=900, height=100, ph=1080 gives 1096 > 1080. Then 900-84-12=804
    // is at least 0, so the toolbar goes above the region at 804.
    if (y + height + th + kToolbarGap <= ph) {
        ty = y + height + kToolbarGap;
    } else if (y - th - kToolbarGap >= 0) {
        ty = y - th - kToolbarGap;
    } else {
        ty = std::max<int64_t>(0, y + height - th - kToolbarGap);
    }

    int64_t tx = x + width / 2 - tw / 2;
    if (tx < 0) tx = 0;
    // On a monitor narrower than the toolbar, tx_max is 0 and the toolbar starts at the monitor's
    // left edge.
    const int64_t tx_max = std::max<int64_t>(pw - tw, 0);
    if (tx > tx_max) tx = tx_max;

    Placement p;
    p.position.x = saturate_i32(int64_t{monitor.left} + tx);
    p.position.y = saturate_i32(int64_t{monitor.top} + ty);
    p.size = {tw_u, th_u};
    return p;
}

Placement bubble_placement(const MonitorEntry& monitor, const Region& region,
                           uint32_t camera_size) {
    // camera_size mod 3 picks the side, so 4 picks 240.
    const double side = kBubbleSides[camera_size % 3];
    const int64_t s = scaled_i32(side, monitor.scale_factor);
    const int64_t m = scaled_i32(kBubbleLogicalMargin, monitor.scale_factor);
    const int64_t x = region.x, y = region.y;
    // Example at scale 1, x=0, width 1000, side 180, margin 20: cx is 800. For a region smaller
    // than s+m, max pins the bubble to the region's left edge.
    const int64_t cx = std::max<int64_t>(x, x + region.width - s - m);
    const int64_t cy = std::max<int64_t>(y, y + region.height - s - m);
    Placement p;
    p.position.x = saturate_i32(int64_t{monitor.left} + cx);
    p.position.y = saturate_i32(int64_t{monitor.top} + cy);
    p.size = {saturate_u32(s), saturate_u32(s)};
    return p;
}

Placement resized_bubble(Point outer_position, Size outer_size, double scale, double side) {
    const int64_t f = scaled_i32(side, scale);
    Placement p;
    // Example: an outer window at (1000,500) sized 180, resized to 240 at scale 1, moves to
    // (940,440).
    p.position.x = saturate_i32(int64_t{outer_position.x} + outer_size.width - f);
    p.position.y = saturate_i32(int64_t{outer_position.y} + outer_size.height - f);
    p.size = {saturate_u32(f), saturate_u32(f)};
    return p;
}

std::string percent_encode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble then the low one, so a space (0x20) becomes %20.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string camera_page_url(const std::optional<std::string>& camera_name) {
    std::string url = "camera?device=";
    if (camera_name) url += percent_encode(*camera_name);
    return url;
}

size_t monitor_index_at(const std::vector<MonitorEntry>& monitors, std::optional<Point> cursor) {
    if (!cursor) return 0;
    const int64_t cx = cursor->x, cy = cursor->y;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorEntry& m = monitors[i];
        // The test is half-open: a point on a monitor's right or bottom edge lies outside it.
        if (int64_t{m.left} <= cx && cx < int64_t{m.left} + m.pixel_width && int64_t{m.top} <= cy &&
            cy < int64_t{m.top} + m.pixel_height) {
            return i;
        }
    }
    // No cursor, or a point on no monitor, gives index 0, even for an empty list.
    return 0;
}

}  // namespace vantrel
