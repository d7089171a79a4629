#pragma once
// See-through windows on an X display without a compositing manager, where
// the server shows a window's see-through pixels black: such a window is
// cut to the part its page draws on (its X bounding shape, see WindowShape),
// and a window may show under its page a picture of the screen it covers,
// taken just before it was mapped. With a compositor neither is needed.

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/shell.h"

namespace vantrel::linux_shell {

struct ShapeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ShapeRect&) const = default;
};

// Pure: the rectangles, in window coordinates of the unit of width and
// height, that make up `shape` on a window of that size; `scale` is the
// number of those units per logical pixel. A pixel belongs to a rounded
// shape when its centre lies inside. Empty for Kind::Whole: no shape. A
// frame as wide as half the window, or more, is the whole window, and so is
// a rounded shape with no room left inside its inset.
std::vector<ShapeRect> shape_rectangles(const WindowShape& shape, int width, int height, double scale);

// Main thread. Cuts the realized or unrealized GTK window to the rectangles
// (GTK applies them when it realizes the window); an empty list gives it
// its whole rectangle back.
void set_window_shape(GtkWidget* window, const std::vector<ShapeRect>& rects);

// A copy of part of the screen, kept in the X server. Main thread; uses
// GDK's X connection, so it is taken before any later request on that
// connection (a window's map, say) is carried out.
class ScreenPicture {
public:
    // The screen's pixels at (x, y, width, height) in physical pixels of the
    // screen, with the windows on it; null for an empty rectangle or when
    // the server cannot hold the copy. Waits for the server's answer.
    static std::unique_ptr<ScreenPicture> take(GdkScreen* screen, int x, int y, int width, int height);
    ~ScreenPicture();
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    // Fills `cr` with the picture, its top-left corner at cr's origin;
    // `scale` is the physical pixels per unit of cr.
    void paint(cairo_t* cr, int scale) const;

private:
    ScreenPicture() = default;
    void* display_ = nullptr;  // Display*
    unsigned long pixmap_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

}  // namespace vantrel::linux_shell
