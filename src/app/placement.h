#pragma once
// Geometry of the overlay windows, as pure functions (no shell, no state).
//
// All positions are absolute physical pixels of the virtual screen; all
// lengths given in logical pixels are multiplied by the monitor's scale
// factor and rounded half away from zero; every conversion to a 32-bit type
// saturates (NaN becomes 0). The 12-pixel gap between region and toolbar is
// physical and never scaled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"
#include "platform/shell.h"
#include "util/error.h"

namespace vantrel {

// Logical sizes of the overlay windows.
inline constexpr double kToolbarLogicalWidth = 600;
inline constexpr double kToolbarLogicalHeight = 84;
inline constexpr double kBorderLogicalWidth = 3;
inline constexpr double kBubbleLogicalMargin = 20;
inline constexpr int32_t kToolbarGap = 12;
inline constexpr uint32_t kMinSelection = 16;
// Bubble sides in logical pixels, indexed by CameraSettings::camera_size mod 3.
inline constexpr double kBubbleSides[3] = {180, 240, 320};
// What the pages draw on, as their styles have it: the toolbar's panel has
// rounded corners; the bubble's circle lies this far inside its window.
inline constexpr double kToolbarCornerRadius = 6;
inline constexpr double kBubbleLogicalInset = 9;

int64_t saturate_i64(double v);
int32_t saturate_i32(double v);
int32_t saturate_i32(int64_t v);
uint32_t saturate_u32(double v);
uint32_t saturate_u32(int64_t v);

// round(logical x scale), half away from zero, as a signed 32-bit integer.
int32_t scaled_i32(double logical, double scale);

struct Placement {
    Point position;
    Size size;
    bool operator==(const Placement& o) const {
        return position.x == o.position.x && position.y == o.position.y &&
               size.width == o.size.width && size.height == o.size.height;
    }
};

// The region of a selection dragged on a monitor's selector (coordinates
// relative to the monitor; a negative width or height counts from the other
// edge). Fails with "selection too small" when the part inside the monitor is
// under 16 pixels in either direction.
Result<Region> region_from_selection(const MonitorEntry& monitor, double x, double y,
                                     double width, double height);

// The border window: the region grown by round(3 x scale) on every side.
Placement border_placement(const MonitorEntry& monitor, const Region& region);

// The toolbar window: centred below the region, else above it, else over
// its lower edge; kept inside the monitor horizontally.
Placement toolbar_placement(const MonitorEntry& monitor, const Region& region);

// The camera bubble inside the region's bottom-right corner, never left of
// or above the region. camera_size is taken mod 3.
Placement bubble_placement(const MonitorEntry& monitor, const Region& region,
                           uint32_t camera_size);

// The bubble after a resize to the given logical side: it keeps its
// bottom-right corner.
Placement resized_bubble(Point outer_position, Size outer_size, double scale, double side);

// "camera?device=" followed by the name's UTF-8 bytes, every byte other than
// an ASCII letter, digit, "-", ".", "_" or "~" written as "%XX" (upper-case
// hex). None and empty give nothing after "=".
std::string percent_encode(std::string_view bytes);
std::string camera_page_url(const std::optional<std::string>& camera_name);

// Index of the first monitor whose rectangle holds the point, else 0.
size_t monitor_index_at(const std::vector<MonitorEntry>& monitors, std::optional<Point> cursor);

}  // namespace vantrel
