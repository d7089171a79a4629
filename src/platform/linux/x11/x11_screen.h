#pragma once
// Monitors, scale and pointer read straight from the X server (GDK merges
// monitors that share an output, XRandR does not). Main thread: they use
// GDK's X connection.

#include <vector>

#include "platform/shell.h"
#include "util/error.h"

namespace vantrel::linux_shell {

// XRRGetMonitors in the server's order; handle = index + 1; every monitor
// gets the scale of x_scale_factor().
Result<std::vector<MonitorInfo>> x_monitors();
// Xft.dpi / 96 from the root window's current resources; 1.0 when unset.
double x_scale_factor();
// The pointer on the root window, physical pixels.
Result<Point> x_pointer();

// Pure: the value of Xft.dpi in a resource-manager string, or 0 when absent.
double xft_dpi_from_resources(const char* resources);

}  // namespace vantrel::linux_shell
