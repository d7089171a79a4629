#pragma once
// Monitors, scale and pointer read straight from the X server (GDK merges
// monitors that share an output, XRandR does not). Main thread: they use
// GDK's X connection.

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "platform/shell.h"
#include "util/error.h"

namespace vantrel::linux_shell {

// XRRGetMonitors in the server's order; handle = index + 1; every monitor
// gets the scale of overlay_scale_factor() (X has one for the whole screen).
Result<std::vector<MonitorInfo>> x_monitors();
// Physical pixels per CSS pixel of the program's pages, which is the scale
// of every placement: the windows are sized, and the pages drawn, at it.
// GDK's window scale (GDK_SCALE, or the desktop's window scaling) times
// its text scale, the resolution GTK renders text at (Xft.dpi times
// GDK_DPI_SCALE) over 96, by which WebKit zooms the pages. So GDK_SCALE=2
// alone gives 2, Xft.dpi 144 alone 1.5, and GDK_SCALE=2 with
// GDK_DPI_SCALE=0.5 and Xft.dpi 192 gives 2.
double overlay_scale_factor();
// GDK's integer window scale: GTK's units of length are this many
// physical pixels.
int gdk_window_scale();
// The pointer on the root window, physical pixels.
Result<Point> x_pointer();
// Moves the native window of a realized GDK window to a position on the
// root window in physical pixels, which GTK's units cannot express when
// GDK's window scale is over 1 (an odd position at scale 2).
void x_move_window(GdkWindow* window, Point physical);
// Where the native window of a realized GDK window lies on the root
// window, physical pixels; none when the server does not say.
std::optional<Point> x_window_origin(GdkWindow* window);

}  // namespace vantrel::linux_shell
