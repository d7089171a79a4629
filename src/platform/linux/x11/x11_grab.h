#pragma once
// Reading rectangles of the X root window, for the capture thread: one xcb
// connection of its own, the XFixes cursor image drawn in, and the root
// window's size kept current (RandR changes arrive as ConfigureNotify).
//
// Rectangles are read through MIT-SHM (XShmGetImage into a segment shared
// with the X server) where the server offers it and can attach the
// segment. Where it has no MIT-SHM, or cannot attach the segment, or
// attaches another one under the same id (an X server in another IPC
// namespace or on another machine: containers, forwarded displays), they
// are read with plain GetImage: the same pixels, but they travel through
// the connection, which costs more time per frame.
//
// Not thread-safe: everything runs on the capture thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture.h"
#include "util/error.h"

namespace vantrel::linux_media {

enum class GrabMethod { SharedMemory, GetImage };

class ScreenGrabber {
public:
    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Connects to the display (empty: $DISPLAY). Fails when the display
    // cannot be opened or its root is not 24 or 32 bits deep with 32-bit
    // pixels.
    Status open(const std::string& display);

    // Takes the root size changes that have arrived, without waiting.
    void poll_events();
    uint32_t root_width() const;
    uint32_t root_height() const;

    // Reads the rectangle (root coordinates, non-empty) as BGRA rows with
    // the cursor drawn in; valid until the next grab. None: the X server
    // refused it because the screen changed size meanwhile; the size is
    // read again before this returns.
    Result<std::optional<MappedRegion>> grab(int32_t left, int32_t top, uint32_t w, uint32_t h);

    // How rectangles are read now. Starts as SharedMemory where the server
    // has MIT-SHM and turns to GetImage, for good, when the first segment
    // cannot be shared.
    GrabMethod method() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vantrel::linux_media
