#pragma once
// Screen capture of one monitor on a thread of its own.
//
// start_capture starts the capture thread, which builds the frame handler
// (through the factory) before start_capture returns; a factory error ends
// the start and is returned. The thread then delivers frames of the
// monitor's size one at a time to the handler, at the display's rate (about
// 60 per second). The handler serialises itself (its own lock). A handler
// error ends the capture and is kept as the thread's result, which stop()
// returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/monitor.h"
#include "util/error.h"

namespace vantrel {

// Pixels of a rectangle of a frame: BGRA, rows top-down, `pitch` bytes from
// one row to the next (at least 4 x width). Valid until the handler call
// returns or the next map_region call on the same frame.
struct MappedRegion {
    const uint8_t* data = nullptr;
    std::ptrdiff_t pitch = 0;
};

// One captured frame. Valid only during the handler call.
class CapturedFrame {
public:
    virtual ~CapturedFrame() = default;
    virtual uint32_t width() const = 0;  // the monitor's size, physical pixels
    virtual uint32_t height() const = 0;
    // The capture time in 100-ns ticks of the monotonic clock.
    virtual Result<int64_t> time_ticks() const = 0;
    // Fetches the rectangle (x, y, w, h) of the frame, with the cursor drawn
    // in; only that rectangle is read from the display. The rectangle must
    // lie inside the frame and be non-empty. None: the frame is lost, the
    // screen changed size while it was read; the handler skips it, and the
    // next frame has the new size.
    virtual Result<std::optional<MappedRegion>> map_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h) = 0;
};

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // Called on the capture thread, once per frame.
    virtual Status on_frame(CapturedFrame& frame) = 0;
    // Called on the capture thread once, after the capture was reported
    // running and before the first frame, with a frame that is not
    // recorded: the handler readies what its frames need (its buffers, a
    // first read of its rectangle), so that the first frame takes no longer
    // than the ones after it. Best effort: what fails here fails again, and
    // counts, with the first frame.
    virtual void prepare(CapturedFrame& frame) { (void)frame; }
};

// The handle of a running capture. stop() sets the halt flag, wakes and
// joins the capture thread and returns the thread's result (a handler
// error); calling it again returns success. The destructor stops and drops
// the result. Any thread except the capture thread.
class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    virtual Status stop() = 0;
    // The handler the capture thread built; shared with the thread until it ends.
    virtual std::shared_ptr<FrameHandler> handler() const = 0;
};

// Runs on the capture thread before the first frame.
using FrameHandlerFactory = std::function<Result<std::shared_ptr<FrameHandler>>()>;

// A capture made ready ahead of its start: what it needs that does not
// depend on the monitor or the region (a connection to the display, the
// capture thread) is made while the user still chooses. Releasing it
// unused lets go of all of that; it may be released on any thread.
class ReadyCapture {
public:
    virtual ~ReadyCapture() = default;
};

class CaptureLayer {
public:
    virtual ~CaptureLayer() = default;
    // Blocks until the handler is built and the capture runs, or failed to.
    virtual Result<std::unique_ptr<CaptureControl>> start_capture(const MonitorEntry& monitor,
                                                                  FrameHandlerFactory factory) = 0;
    // Begins readying the next capture and returns at once; null where the
    // layer has nothing to ready. Any thread.
    virtual std::unique_ptr<ReadyCapture> ready_capture() { return nullptr; }
    // start_capture on what ready_capture made (null: as start_capture).
    // A ready capture whose readying failed fails the same way the start
    // would have.
    virtual Result<std::unique_ptr<CaptureControl>> start_ready_capture(std::unique_ptr<ReadyCapture> ready,
                                                                        const MonitorEntry& monitor,
                                                                        FrameHandlerFactory factory) {
        ready.reset();
        return start_capture(monitor, std::move(factory));
    }
};

}  // namespace vantrel
