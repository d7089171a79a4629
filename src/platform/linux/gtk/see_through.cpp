/*
 * Works out the X bounding shape of a see-through window, applies it through GTK, and keeps a copy
 * of the screen in the server to paint under a page. shape_rectangles turns a WindowShape into
 * pixel rectangles, using a frame or rounded-corner helper, and set_window_shape merges them into
 * one cairo region for GTK. ScreenPicture::take copies root-window pixels into a pixmap wrapped in
 * a cairo Xlib surface; paint draws it and the destructor frees both.
 */
#include "platform/linux/gtk/see_through.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

namespace vantrel::linux_shell {

namespace {

// Four bands: top, left, right, bottom. For 100x50 with b=10: {0,0,100,10}, {0,10,10,30},
// {90,10,10,30}, {0,40,100,10}. A b of zero or less gives an empty list, which means no shape.
std::vector<ShapeRect> frame_rectangles(int width, int height, int b) {
    if (b <= 0) return {};
    if (2 * b >= width || 2 * b >= height) return {{0, 0, width, height}};
    return {{0, 0, width, b}, {0, b, b, height - 2 * b}, {width - b, b, b, height - 2 * b}, {0, height - b, width, b}};
}

std::vector<ShapeRect> rounded_rectangles(int width, int height, int inset, double radius) {
    const int x0 = inset, x1 = width - inset, y0 = inset, y1 = height - inset;
    if (x1 <= x0 || y1 <= y0) return {{0, 0, width, height}};
    // Capping the radius at half the shorter inner side keeps opposite corners from overlapping.
    const double r = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2.0);
    std::vector<ShapeRect> out;
    for (int y = y0; y < y1; ++y) {
        // How far the row's centre lies into a corner's band.
        const double cy = y + 0.5;
        // Rows in the straight middle band get dy 0. With y0=0 and r=8, row 2 has cy 2.5 and dy
        // 5.5.
        const double dy = cy < y0 + r ? y0 + r - cy : cy > y1 - r ? cy - (y1 - r) : 0.0;
        int left = x0, right = x1;  // pixels [left, right)
        if (dy > 0) {
            if (dy >= r) continue;
            const double half = std::sqrt(r * r - dy * dy);
            // Pixels whose centre lies within the corner's circle.
            left = std::max(x0, static_cast<int>(std::ceil(x0 + r - half - 0.5)));
            right = std::min(x1, static_cast<int>(std::floor(x1 - r + half - 0.5)) + 1);
            if (right <= left) continue;
        }
        // A row with the same span as the rectangle just above it extends that rectangle, so the
        // middle band becomes a single rectangle.
        if (!out.empty() && out.back().x == left && out.back().width == right - left &&
            out.back().y + out.back().height == y) {
            ++out.back().height;
        } else {
            out.push_back({left, y, right - left, 1});
        }
    }
    return out;
}

}  // namespace

std::vector<ShapeRect> shape_rectangles(const WindowShape& shape, int width, int height, double scale) {
    if (width <= 0 || height <= 0) return {};
    // Rounded to whole units; a negative inset reaches frame_rectangles and yields an empty list
    // there.
    const int inset = static_cast<int>(std::lround(shape.inset * scale));
    switch (shape.kind) {
        case WindowShape::Kind::Whole:
            return {};
        case WindowShape::Kind::Frame:
            return frame_rectangles(width, height, inset);
        case WindowShape::Kind::Rounded:
            return rounded_rectangles(width, height, std::max(0, inset), shape.radius * scale);
    }
    // Reached only for a kind value outside the enumeration.
    return {};
}

void set_window_shape(GtkWidget* window, const std::vector<ShapeRect>& rects) {
    if (rects.empty()) {
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const auto& r : rects) {
        const cairo_rectangle_int_t c{r.x, r.y, r.width, r.height};
        cairo_region_union_rectangle(region, &c);
    }
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

std::unique_ptr<ScreenPicture> ScreenPicture::take(GdkScreen* screen, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0 || !GDK_IS_X11_SCREEN(screen)) return nullptr;
    Display* dpy = GDK_SCREEN_XDISPLAY(screen);
    const int number = gdk_x11_screen_get_screen_number(screen);
    const ::Window root = RootWindow(dpy, number);
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    GdkDisplay* display = gdk_screen_get_display(screen);
    // A pixmap the server cannot make (too large, no memory) is no picture,
    // not the end of the program.
    gdk_x11_display_error_trap_push(display);
    // Copied inside the server: no pixels travel, and the copy lies in the
    // request stream before whatever the caller does next.
    const Pixmap pixmap = XCreatePixmap(dpy, root, w, h, static_cast<unsigned>(DefaultDepth(dpy, number)));
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;  // the windows on the screen, not the bare root
    GC gc = XCreateGC(dpy, pixmap, GCSubwindowMode, &values);
    XCopyArea(dpy, root, pixmap, gc, x, y, w, h, 0, 0);
    XFreeGC(dpy, gc);
    // A nonzero code means the pixmap, the GC or the copy failed. The pixmap is freed under its
    // own trap because its ID may not be valid.
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        XFreePixmap(dpy, pixmap);
        gdk_x11_display_error_trap_pop_ignored(display);
        return nullptr;
    }
    std::unique_ptr<ScreenPicture> picture(new ScreenPicture);
    picture->display_ = dpy;
    picture->pixmap_ = pixmap;
    picture->surface_ = cairo_xlib_surface_create(dpy, pixmap, DefaultVisual(dpy, number), width, height);
    return picture;
}

// Finishing the surface before destroying it makes cairo release the pixmap before XFreePixmap
// runs.
ScreenPicture::~ScreenPicture() {
    if (surface_) {
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
    }
    if (pixmap_) XFreePixmap(static_cast<Display*>(display_), pixmap_);
}

void ScreenPicture::paint(cairo_t* cr, int scale) const {
    cairo_save(cr);
    // The device scale maps physical pixels onto cr's units. SOURCE replaces the see-through
    // pixels instead of blending over them.
    cairo_surface_set_device_scale(surface_, scale, scale);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace vantrel::linux_shell
