#include "platform/linux/x11/capture_x11.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/glib/debug_log.h"
#include "platform/linux/x11/x11_grab.h"
#include "util/float_format.h"

namespace vantrel::linux_media {

int64_t monotonic_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

namespace {

using std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr nanoseconds kFramePeriod{16'666'667};

using linux_shell::debug_enabled;

// Never deliver two frames closer than this: the handler drops frames that
// come less than 149,999 ticks after the last one.
constexpr nanoseconds kMinSpacing{15'200'000};

class X11Frame : public CapturedFrame {
public:
    X11Frame(ScreenGrabber& screen, const MonitorEntry& m, int64_t t) : screen_(screen), monitor_(m), t_(t) {}

    uint32_t width() const override {
        int64_t room = int64_t(screen_.root_width()) - monitor_.left;
        return uint32_t(std::clamp<int64_t>(room, 0, monitor_.pixel_width));
    }
    uint32_t height() const override {
        int64_t room = int64_t(screen_.root_height()) - monitor_.top;
        return uint32_t(std::clamp<int64_t>(room, 0, monitor_.pixel_height));
    }
    Result<int64_t> time_ticks() const override { return t_; }

    Result<std::optional<MappedRegion>> map_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override {
        if (w == 0 || h == 0 || uint64_t{x} + w > width() || uint64_t{y} + h > height()) {
            return fail("the rectangle lies outside the frame");
        }
        const auto from = std::chrono::steady_clock::now();
        auto got = screen_.grab(monitor_.left + int32_t(x), monitor_.top + int32_t(y), w, h);
        grab_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        return got;
    }
    // The time spent reading the screen for this frame.
    double grab_s() const { return grab_s_; }

private:
    ScreenGrabber& screen_;
    const MonitorEntry& monitor_;
    int64_t t_;
    double grab_s_ = 0;
};

// Under VANTREL_DEBUG, the capture's timings: a line at the end, and one
// for every frame that came late or took long, which shows where frames
// are lost (the X server busy with a grab, the handler, the thread woken
// late). Capture thread only.
class CaptureTimings {
public:
    void prepared(double s) {
        if (!debug_enabled()) return;
        linux_shell::debug_log("capture: the handler was ready for frames in " + format_fixed(s * 1000, 1) + " ms");
    }
    void frame(SteadyTime due, SteadyTime taken, double grab_s, double handler_s) {
        using std::chrono::duration;
        if (!debug_enabled()) return;
        if (!start_) start_ = taken;
        const double since_ms = duration<double, std::milli>(taken - *start_).count();
        const double late_ms = duration<double, std::milli>(taken - due).count();
        const double gap_ms = last_ ? duration<double, std::milli>(taken - *last_).count() : 0;
        last_ = taken;
        ++frames_;
        handler_s_ += handler_s;
        handler_max_s_ = std::max(handler_max_s_, handler_s);
        late_s_ += late_ms / 1000;
        if (gap_ms > kSlowMs || late_ms > kSlowMs || handler_s * 1000 > kSlowMs) {
            linux_shell::debug_log("capture: frame " + std::to_string(frames_) + " at " + format_fixed(since_ms, 0) +
                                   " ms: " + format_fixed(gap_ms, 1) + " ms after the last, woken " +
                                   format_fixed(late_ms, 1) + " ms late, screen read " +
                                   format_fixed(grab_s * 1000, 1) + " ms, handler " +
                                   format_fixed(handler_s * 1000, 1) + " ms");
        }
    }
    void end(GrabMethod method) const {
        if (!debug_enabled() || !frames_) return;
        linux_shell::debug_log("capture: " + std::to_string(frames_) + " frames read with " +
                               (method == GrabMethod::SharedMemory ? "shared memory" : "GetImage") + ", handler " +
                               format_fixed(handler_s_ * 1000 / double(frames_), 2) + " ms on average (" +
                               format_fixed(handler_max_s_ * 1000, 2) + " at most), woken " +
                               format_fixed(late_s_ * 1000 / double(frames_), 2) + " ms late");
    }

private:
    // Two thirds past a frame period: a frame this late or slow shows in
    // the clip as a longer gap.
    static constexpr double kSlowMs = 25;
    std::optional<SteadyTime> start_, last_;
    uint64_t frames_ = 0;
    double handler_s_ = 0, handler_max_s_ = 0, late_s_ = 0;
};

struct CaptureShared {
    std::mutex mutex;
    std::condition_variable wake;
    bool halt = false;
    Status result;
};

class X11CaptureControl : public CaptureControl {
public:
    X11CaptureControl(std::shared_ptr<CaptureShared> shared, std::thread thread,
                      std::shared_ptr<FrameHandler> handler)
        : shared_(std::move(shared)), thread_(std::move(thread)), handler_(std::move(handler)) {}
    ~X11CaptureControl() override { (void)stop(); }

    Status stop() override {
        if (!thread_.joinable()) return {};
        {
            std::lock_guard lock(shared_->mutex);
            shared_->halt = true;
        }
        shared_->wake.notify_all();
        thread_.join();
        std::lock_guard lock(shared_->mutex);
        return shared_->result;
    }
    std::shared_ptr<FrameHandler> handler() const override { return handler_; }

private:
    std::shared_ptr<CaptureShared> shared_;
    std::thread thread_;
    std::shared_ptr<FrameHandler> handler_;
};

using Built = Result<std::shared_ptr<FrameHandler>>;

void capture_thread(std::string display, MonitorEntry monitor, FrameHandlerFactory factory,
                    const std::function<void(bool)>& on_running, std::promise<Built> built,
                    std::shared_ptr<CaptureShared> shared) {
    // However the thread ends, the capture that start_capture announced has.
    struct Ended {
        const std::function<void(bool)>& on_running;
        ~Ended() {
            if (on_running) on_running(false);
        }
    } ended{on_running};
    ScreenGrabber screen;
    std::shared_ptr<FrameHandler> handler;
    try {
        if (monitor.pixel_width == 0 || monitor.pixel_height == 0) {
            built.set_value(fail("the monitor has no size"));
            return;
        }
        if (auto s = screen.open(display); !s) {
            built.set_value(std::unexpected(s.error()));
            return;
        }
        Built h = factory();
        if (!h) {
            built.set_value(std::unexpected(h.error()));
            return;
        }
        handler = *h;
        built.set_value(std::move(h));
    } catch (const std::exception& e) {
        built.set_value(fail(std::string("the capture thread failed: ") + e.what()));
        return;
    }

    CaptureTimings timings;
    {
        screen.poll_events();
        X11Frame first(screen, monitor, monotonic_ticks());
        const SteadyTime from = std::chrono::steady_clock::now();
        try {
            handler->prepare(first);
        } catch (const std::exception&) {  // the first frame fails the same way, and tells
        }
        timings.prepared(std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    }
    SteadyTime next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait_until(lock, next, [&] { return shared->halt; });
            if (shared->halt) break;
        }
        const SteadyTime taken = std::chrono::steady_clock::now();
        screen.poll_events();
        X11Frame frame(screen, monitor, monotonic_ticks());
        Status s;
        try {
            s = handler->on_frame(frame);
        } catch (const std::exception& e) {
            s = fail(std::string("the frame handler failed: ") + e.what());
        }
        timings.frame(next, taken, frame.grab_s(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count());
        if (!s) {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(s);
            break;
        }
        next = std::max(next + kFramePeriod, taken + kMinSpacing);
        // After a stall, continue from now instead of delivering a burst.
        const SteadyTime now = std::chrono::steady_clock::now();
        if (next + kFramePeriod < now) next = now;
    }
    timings.end(screen.method());
}

}  // namespace

Result<std::unique_ptr<CaptureControl>> X11CaptureLayer::start_capture(const MonitorEntry& monitor,
                                                                       FrameHandlerFactory factory) {
    auto shared = std::make_shared<CaptureShared>();
    std::promise<Built> built;
    std::future<Built> built_future = built.get_future();
    std::thread thread;
    if (on_running_) on_running_(true);
    try {
        thread = std::thread(capture_thread, display_name_, monitor, std::move(factory), std::cref(on_running_),
                             std::move(built), shared);
    } catch (const std::system_error& e) {
        if (on_running_) on_running_(false);
        return fail(std::string("could not start the capture thread: ") + e.what());
    }
    Built handler = built_future.get();
    if (!handler) {
        thread.join();
        return std::unexpected(handler.error());
    }
    return std::unique_ptr<CaptureControl>(
        std::make_unique<X11CaptureControl>(shared, std::move(thread), std::move(*handler)));
}

}  // namespace vantrel::linux_media
