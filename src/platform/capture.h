#pragma once
// Screen capture of one monitor on a thread of its own.
//
// start_capture builds the frame handler on the capture thread (through the
// factory) before it returns, then delivers frames of the monitor's size one
// at a time to the handler, under the handler's lock. A handler error ends
// the capture and is kept as the thread's result, returned by stop().

#include <cstdint>
#include <functional>
#include <memory>

#include "lib/records.h"
#include "util/error.h"

namespace vantrel {

// One captured frame. Valid only during the handler call.
class CapturedFrame {
public:
    virtual ~CapturedFrame() = default;
    virtual uint32_t width() const = 0;   // the monitor's size
    virtual uint32_t height() const = 0;
    virtual int64_t time_ticks() const = 0;  // 100 ns ticks of the monotonic clock
    // Copies the rectangle (x, y, w, h) of the frame as BGRA rows, top to
    // bottom, into dst with the given stride (bytes per row, may be negative
    // to write bottom-up from the last row). Fetches only that rectangle.
    virtual Status read_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t* dst,
                               std::ptrdiff_t dst_stride) = 0;
};

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual Status on_frame(CapturedFrame& frame) = 0;
};

// The handle of a running capture. stop() sets the halt flag, wakes and
// joins the capture thread and returns the thread's result; calling it
// again returns success. The destructor stops.
class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    virtual Status stop() = 0;
};

using FrameHandlerFactory = std::function<Result<std::shared_ptr<FrameHandler>>()>;

class CaptureLayer {
public:
    virtual ~CaptureLayer() = default;
    virtual Result<std::unique_ptr<CaptureControl>> start_capture(const MonitorEntry& monitor,
                                                                  FrameHandlerFactory factory) = 0;
};

}  // namespace vantrel
