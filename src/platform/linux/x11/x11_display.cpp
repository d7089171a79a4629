/*
 * Reduces a DISPLAY text to its host and display number through xcb_parse_display, so that
 * different spellings of one display give the same key.
 */
#include "platform/linux/x11/x11_display.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace vantrel::linux_shell {

std::string x11_display_key(const char* display) {
    if (!display) return {};
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (!xcb_parse_display(display, &host, &number, &screen)) return display;
    std::string name = host ? host : "";
    // xcb_parse_display hands back the host as malloc'd memory, which the caller frees.
    std::free(host);
    if (name == "unix") name.clear();  // the local socket, as for an empty host
    return name + ":" + std::to_string(number);
}

}  // namespace vantrel::linux_shell
