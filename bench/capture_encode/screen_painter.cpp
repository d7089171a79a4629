// screen_painter: keeps the whole X screen changing for the capture
// benchmark. A full-screen window shows a patterned picture (bars, blocks
// and fine detail) that scrolls a few pixels every 1/60 s; the copies are
// done by the X server from a pixmap, so the painter itself costs little.
// With --still the picture stays put: it is the window's background, which
// the X server draws again wherever the window is uncovered, so a desktop
// without a compositing manager shows it too after a window over it goes.
//
//   screen_painter [--still] [SECONDS]   (default: until killed)

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "util/float_format.h"

int main(int argc, char** argv) {
    const bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
    if (still) {
        --argc;
        ++argv;
    }
    double seconds = 0.0;
    if (argc > 1) {
        const auto read = vantrel::parse_float(argv[1]);
        if (!read) {
            std::fprintf(stderr, "usage: screen_painter [--still] [SECONDS]\n");
            return 2;
        }
        seconds = *read;
    }
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "screen_painter: cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;

    xcb_window_t win = xcb_generate_id(c);
    uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);

    // A picture twice the screen's width, so any horizontal offset shows a full screen.
    const uint32_t pw = uint32_t(w) * 2;
    xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pix, win, uint16_t(pw), h);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pix, 0, nullptr);
    std::vector<uint32_t> row(pw * 16);
    uint32_t seed = 12345;
    for (uint32_t y0 = 0; y0 < h; y0 += 16) {
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < pw; ++x) {
                uint32_t yy = y0 + y;
                uint32_t bar = ((x / 240) * 0x3f1f7f) & 0xffffff;
                uint32_t block = (((x / 48) ^ (yy / 48)) & 1) ? 0x202020 : 0;
                seed = seed * 1103515245u + 12345u;
                uint32_t detail = ((yy / 24) % 3 == 0 && (x % 7) < 4) ? ((seed >> 16) & 0x3f) * 0x010101 : 0;
                row[y * pw + x] = (bar + block + detail) & 0xffffff;
            }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, uint16_t(pw), 16, 0, int16_t(y0), 0,
                      screen->root_depth, uint32_t(row.size() * 4), reinterpret_cast<uint8_t*>(row.data()));
    }
    xcb_flush(c);

    const auto start = std::chrono::steady_clock::now();
    if (still) {
        const uint32_t background[] = {pix};
        xcb_change_window_attributes(c, win, XCB_CW_BACK_PIXMAP, background);
        xcb_clear_area(c, 0, win, 0, 0, 0, 0);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (seconds <= 0 || std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (xcb_connection_has_error(c)) return 1;
        }
        xcb_disconnect(c);
        return 0;
    }
    auto next = start;
    for (uint64_t frame = 0;; ++frame) {
        if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) break;
        int16_t offset = int16_t((frame * 6) % w);
        xcb_copy_area(c, pix, win, gc, offset, 0, 0, 0, w, h);
        // Wait for the server so copies never pile up.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) return 1;
        next += std::chrono::nanoseconds(16'666'667);
        std::this_thread::sleep_until(next);
    }
    xcb_disconnect(c);
    return 0;
}
