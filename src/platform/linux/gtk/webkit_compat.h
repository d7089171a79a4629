#pragma once
// WebKitGTK behaviour the shell works around, in one place. Measured with
// WebKitGTK 2.50 (webkit2gtk-4.1) under a software GL (Mesa llvmpipe).
//
// Compositing mode stays on for the overlay pages. Without it (hardware
// acceleration policy "never", or WEBKIT_DISABLE_DMABUF_RENDERER, which
// falls back to it here) a see-through page keeps what it drew before: an
// element that moves leaves copies behind and a translucent shade grows
// darker with every repaint. The cause is in WebKit's UI process: its
// backing store for that mode lays each update from the web process over
// the old pixels (source-over) instead of replacing them, so transparent
// parts of an update never clear anything. Opaque pages do not notice.

#include <glib.h>

namespace vantrel::linux_shell {

// Paints the pages' layers on the CPU; WebKit still composites them with GL.
// Painting through a software GL makes a page's first frame slower and
// keeps far more memory in the web process. Web processes read this from
// their environment: call it at start-up, before the first web process and
// the program's own threads start. A value the user set stays.
inline void prefer_cpu_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

}  // namespace vantrel::linux_shell
