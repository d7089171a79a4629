#pragma once
// Screen capture over X11 (xcb): reads of only the requested rectangle of
// the root window (MIT-SHM, or plain GetImage where shared memory cannot be
// used; see x11_grab.h), the XFixes cursor image drawn in, on a capture
// thread of its own with its own X connection, paced at 60 frames per
// second.
//
// The monitor is the rectangle (left, top, pixel_width, pixel_height) of the
// MonitorEntry on the root window. A frame reports the monitor's size,
// clipped to the root window when the screen shrank. A read that the server
// refuses because the screen changed size meanwhile is a lost frame. Frame
// times are ticks of CLOCK_MONOTONIC (100 ns).

#include <functional>
#include <string>

#include "platform/capture.h"

namespace vantrel::linux_media {

class X11CaptureLayer : public CaptureLayer {
public:
    // display_name: the X display to open; empty means $DISPLAY.
    // on_running(true) is called as start_capture begins (on its caller's
    // thread), and on_running(false) once that capture has ended or failed
    // to start (on the capture thread, or the caller's when no thread could
    // be made); may be empty.
    explicit X11CaptureLayer(std::string display_name = {}, std::function<void(bool)> on_running = {})
        : display_name_(std::move(display_name)), on_running_(std::move(on_running)) {}

    Result<std::unique_ptr<CaptureControl>> start_capture(const MonitorEntry& monitor,
                                                          FrameHandlerFactory factory) override;
    // Starts the capture thread, which opens its X connection and waits
    // for start_ready_capture; released unused, the thread closes the
    // connection and ends (joined by the release).
    std::unique_ptr<ReadyCapture> ready_capture() override;
    Result<std::unique_ptr<CaptureControl>> start_ready_capture(std::unique_ptr<ReadyCapture> ready,
                                                                const MonitorEntry& monitor,
                                                                FrameHandlerFactory factory) override;

private:
    std::string display_name_;
    std::function<void(bool)> on_running_;
};

// 100-ns ticks of the monotonic clock now.
int64_t monotonic_ticks();

}  // namespace vantrel::linux_media
