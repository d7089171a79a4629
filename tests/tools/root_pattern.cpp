// root_pattern: makes a known picture the background of the X root window,
// for the capture tests, and exits (the server keeps the picture).
//
//   root_pattern ramp     every pixel its own colour: R = x mod 256,
//                         G = y mod 256, B = 32 (x / 256) + 4 (y / 256)
//   root_pattern blocks   64 x 64 blocks of the eight colours whose
//                         channels are 0 or 255, block (i, j) colour
//                         (i + 3 j) mod 8 with bit 0 red, 1 green, 2 blue
//
// The picture has the screen's size at that moment; a screen that shrinks
// and grows back shows it again. Uses $DISPLAY.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t ramp(uint32_t x, uint32_t y) {
    const uint32_t r = x & 255, g = y & 255, b = ((x >> 8) * 32 + (y >> 8) * 4) & 255;
    return r << 16 | g << 8 | b;
}

uint32_t blocks(uint32_t x, uint32_t y) {
    const uint32_t index = (x / 64 + 3 * (y / 64)) % 8;
    return (index & 1 ? 0xff0000u : 0) | (index & 2 ? 0x00ff00u : 0) | (index & 4 ? 0x0000ffu : 0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "ramp" && mode != "blocks") {
        std::fprintf(stderr, "usage: root_pattern ramp|blocks\n");
        return 2;
    }
    auto colour = mode == "ramp" ? ramp : blocks;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "root_pattern: cannot open the display\n");
        return 1;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    if (screen->root_depth != 24 && screen->root_depth != 32) {
        std::fprintf(stderr, "root_pattern: the screen is not 24 or 32 bits deep\n");
        return 1;
    }
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;

    xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pix, screen->root, w, h);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pix, 0, nullptr);
    // Rows in bands that stay under the core request limit (256 KiB).
    const uint16_t band = uint16_t(std::max(1, 200'000 / (w * 4)));
    std::vector<uint32_t> pixels;
    for (uint16_t y0 = 0; y0 < h; y0 += band) {
        const uint16_t rows = std::min<uint16_t>(band, uint16_t(h - y0));
        pixels.resize(std::size_t(w) * rows);
        for (uint16_t r = 0; r < rows; ++r)
            for (uint16_t x = 0; x < w; ++x) pixels[std::size_t(r) * w + x] = colour(x, uint32_t(y0) + r);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, w, rows, 0, int16_t(y0), 0, screen->root_depth,
                      uint32_t(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
    }
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pix);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pix);
    // Wait until the server has done it all.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!ok) {
        std::fprintf(stderr, "root_pattern: the X connection failed\n");
        return 1;
    }
    return 0;
}
