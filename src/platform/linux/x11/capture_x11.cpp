/*
 * Runs a paced screen capture on a thread that owns its own ScreenGrabber connection.
 * ready_capture can start that thread early: it opens the display, then waits on a CaptureAsk for
 * a CaptureJob or a release. start_ready_capture hands the job to such a thread, or starts a new
 * one with the job already in place. It then blocks on the job's promise until the thread reports
 * the FrameHandler the factory built, or why it could not. The thread calls prepare once and then
 * on_frame about every kFramePeriod until CaptureShared's halt flag is set or a frame fails.
 * X11CaptureControl::stop sets halt, joins the thread and returns the stored result.
 */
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

// For 2 s and 350 ns this gives 2 × 10,000,000 + 3 = 20,000,003 ticks; the nanoseconds below 100
// are dropped.
int64_t monotonic_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

namespace {

using std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// One sixtieth of a second, rounded up to whole nanoseconds.
constexpr nanoseconds kFramePeriod{16'666'667};

using linux_shell::debug_enabled;

// Never deliver two frames closer than this: the handler drops frames that
// come less than 149,999 ticks after the last one.
constexpr nanoseconds kMinSpacing{15'200'000};

// Reads nothing by itself. Each map_region grabs the requested rectangle from the screen at that
// moment, so two maps of one frame can show different pixels. It holds references to the capture
// thread's grabber and monitor, and lives only within one turn of the capture loop.
class X11Frame : public CapturedFrame {
public:
    X11Frame(ScreenGrabber& screen, const MonitorEntry& m, int64_t t) : screen_(screen), monitor_(m), t_(t) {}

    // Clipped to what is left of the root window right of the monitor's left edge. With a root
    // 1920 wide, left 1280 and pixel_width 1280, room is 640 and the width is 640. A monitor
    // starting past the right edge gives 0.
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
        // The sums are done in 64 bits, so a large x plus w cannot wrap around and pass the check.
        if (w == 0 || h == 0 || uint64_t{x} + w > width() || uint64_t{y} + h > height()) {
            return fail("the rectangle lies outside the frame");
        }
        const auto from = std::chrono::steady_clock::now();
        // Frame coordinates are relative to the monitor; the grabber takes root-window
        // coordinates.
        auto got = screen_.grab(monitor_.left + int32_t(x), monitor_.top + int32_t(y), w, h);
        // Adds up over every map of this frame, and counts grabs that fail as well.
        grab_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        // An empty optional is a lost frame (the screen changed size); it is passed on to the
        // handler as it came.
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
    // Reports how long prepare took, measured by the caller.
    void prepared(double s) {
        if (!debug_enabled()) return;
        linux_shell::debug_log("capture: the handler was ready for frames in " + format_fixed(s * 1000, 1) + " ms");
    }
    // due is the time the frame was scheduled for, and taken the time the thread actually woke.
    // The first frame sets the start and has no gap.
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
        // A line is logged only when the gap, the lateness or the handler's time passes kSlowMs.
        if (gap_ms > kSlowMs || late_ms > kSlowMs || handler_s * 1000 > kSlowMs) {
            linux_shell::debug_log("capture: frame " + std::to_string(frames_) + " at " + format_fixed(since_ms, 0) +
                                   " ms: " + format_fixed(gap_ms, 1) + " ms after the last, woken " +
                                   format_fixed(late_ms, 1) + " ms late, screen read " +
                                   format_fixed(grab_s * 1000, 1) + " ms, handler " +
                                   format_fixed(handler_s * 1000, 1) + " ms");
        }
    }
    // Returns early with no frames, which also keeps the averages below from dividing by zero.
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
    // Both are empty until the first frame.
    std::optional<SteadyTime> start_, last_;
    uint64_t frames_ = 0;
    double handler_s_ = 0, handler_max_s_ = 0, late_s_ = 0;
};

// Shared by the control and its thread; every read and write happens under mutex. stop writes
// halt, and the thread writes result only when a frame fails. wake cuts short the thread's wait
// between frames.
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
    // Stopping here keeps a joinable std::thread from being destroyed, which would call
    // std::terminate.
    ~X11CaptureControl() override { (void)stop(); }

    Status stop() override {
        // After the first stop the thread is no longer joinable, so a later call returns success
        // instead of the earlier result.
        if (!thread_.joinable()) return {};
        {
            std::lock_guard lock(shared_->mutex);
            shared_->halt = true;
        }
        // Notified after the lock is released, so the woken thread need not wait for it.
        shared_->wake.notify_all();
        thread_.join();
        // Read after the join, once the thread can no longer write result.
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

// What a capture thread is asked to capture.
struct CaptureJob {
    MonitorEntry monitor;
    FrameHandlerFactory factory;
    // The thread sets this once with the built handler or the reason it failed;
    // start_ready_capture waits on its future.
    std::promise<Built> built;
    std::shared_ptr<CaptureShared> shared;
};

// Between a capture thread and whoever gives it its job: the job, or the
// word that none comes.
struct CaptureAsk {
    // Guards job and released; the capture thread waits on wake until one of them changes.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<CaptureJob> job;
    // Set only by X11ReadyCapture's destructor; it makes a waiting thread end without a job.
    bool released = false;
};

// A capture thread that has opened its connection, or is opening it, and
// waits for its job.
class X11ReadyCapture : public ReadyCapture {
public:
    X11ReadyCapture(std::shared_ptr<CaptureAsk> ask, std::thread thread)
        : ask_(std::move(ask)), thread_(std::move(thread)) {}
    // With the thread already handed over, nothing is joined. Otherwise the thread is woken with
    // no job, closes its connection, and is joined here.
    ~X11ReadyCapture() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(ask_->mutex);
            ask_->released = true;
        }
        ask_->wake.notify_all();
        thread_.join();
    }
    // Gives the thread its job; the thread is the caller's from now on.
    std::thread hand_over(CaptureJob job) {
        {
            std::lock_guard lock(ask_->mutex);
            ask_->job = std::move(job);
        }
        ask_->wake.notify_all();
        // Moving the thread out leaves thread_ empty, so the destructor afterwards neither
        // releases nor joins the thread that now runs the job.
        return std::move(thread_);
    }

private:
    std::shared_ptr<CaptureAsk> ask_;
    std::thread thread_;
};

// on_running is a reference to the layer's own callback, so the layer must outlive the thread.
void capture_thread(std::string display, const std::function<void(bool)>& on_running,
                    std::shared_ptr<CaptureAsk> ask) {
    ScreenGrabber screen;
    Status opened;
    // The connection is opened before the job is awaited, so a thread from ready_capture has done
    // this work in advance. An exception is turned into an error here, because one escaping the
    // thread function would call std::terminate.
    try {
        opened = screen.open(display);
    } catch (const std::exception& e) {
        opened = fail(std::string("the capture thread failed: ") + e.what());
    }
    std::optional<CaptureJob> job;
    {
        std::unique_lock lock(ask->mutex);
        ask->wake.wait(lock, [&] { return ask->job || ask->released; });
        // A release without a job ends the thread here, before Ended exists, so no
        // on_running(false) follows; no on_running(true) was made for it either.
        if (!ask->job) return;
        job = std::move(ask->job);
        // A moved-from optional is still engaged; reset leaves the ask empty.
        ask->job.reset();
    }
    // References into job, which lives until the function returns.
    const MonitorEntry& monitor = job->monitor;
    std::promise<Built>& built = job->built;
    const std::shared_ptr<CaptureShared>& shared = job->shared;
    // However the thread ends, the capture that start_capture announced has.
    struct Ended {
        const std::function<void(bool)>& on_running;
        // Runs on every return from here on, including a failed build, so each on_running(true)
        // from start_ready_capture gets its false.
        ~Ended() {
            if (on_running) on_running(false);
        }
    } ended{on_running};
    std::shared_ptr<FrameHandler> handler;
    try {
        // Every path below sets the promise once before returning, because start_ready_capture
        // waits on it. The checks run in this order: monitor size, the connection's error, then
        // the factory.
        if (monitor.pixel_width == 0 || monitor.pixel_height == 0) {
            built.set_value(fail("the monitor has no size"));
            return;
        }
        if (!opened) {
            built.set_value(std::unexpected(opened.error()));
            return;
        }
        Built h = job->factory();
        if (!h) {
            built.set_value(std::unexpected(h.error()));
            return;
        }
        handler = *h;
        // The thread keeps its own copy of the handler; the promise passes the other to the
        // caller.
        built.set_value(std::move(h));
    } catch (const std::exception& e) {
        built.set_value(fail(std::string("the capture thread failed: ") + e.what()));
        return;
    }

    CaptureTimings timings;
    {
        // Brings the root size up to date before the first frame reports its width and height.
        screen.poll_events();
        X11Frame first(screen, monitor, monotonic_ticks());
        const SteadyTime from = std::chrono::steady_clock::now();
        try {
            handler->prepare(first);
        } catch (const std::exception&) {  // the first frame fails the same way, and tells
        }
        timings.prepared(std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    }
    // The first on_frame is due at once after prepare.
    SteadyTime next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            // Returns at the due time, or earlier when stop sets halt; the predicate also absorbs
            // spurious wakeups.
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
        // A failed frame ends the capture, and stop will return this error.
        if (!s) {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(s);
            break;
        }
        // The next frame is one period after the last due time, but never closer than kMinSpacing
        // to this wake-up. Due at T and woken at T+10 ms: max(T+16.7, T+25.2) gives T+25.2 ms.
        next = std::max(next + kFramePeriod, taken + kMinSpacing);
        // After a stall, continue from now instead of delivering a burst.
        const SteadyTime now = std::chrono::steady_clock::now();
        // Woken at T with a 100 ms handler: next is T+16.7 ms, and next plus a period (T+33.3) is
        // before now (T+100), so the schedule restarts from now.
        if (next + kFramePeriod < now) next = now;
    }
    // Reached only through halt or a failed frame.
    timings.end(screen.method());
}

}  // namespace

// With no ready capture, start_ready_capture makes the thread itself.
Result<std::unique_ptr<CaptureControl>> X11CaptureLayer::start_capture(const MonitorEntry& monitor,
                                                                       FrameHandlerFactory factory) {
    return start_ready_capture(nullptr, monitor, std::move(factory));
}

// The thread starts with an empty ask, so it opens its connection and then waits. A thread that
// cannot be made gives nullptr.
std::unique_ptr<ReadyCapture> X11CaptureLayer::ready_capture() {
    auto ask = std::make_shared<CaptureAsk>();
    try {
        // std::cref passes the layer's callback by reference rather than copying it into the
        // thread.
        std::thread thread(capture_thread, display_name_, std::cref(on_running_), ask);
        return std::make_unique<X11ReadyCapture>(std::move(ask), std::move(thread));
    } catch (const std::system_error&) {
        return nullptr;  // the start makes its thread itself, and says what fails
    }
}

// Blocks until the capture thread has built its handler or failed. A ready capture that is not an
// X11ReadyCapture (or none) is discarded, and a fresh thread is started.
Result<std::unique_ptr<CaptureControl>> X11CaptureLayer::start_ready_capture(std::unique_ptr<ReadyCapture> ready,
                                                                             const MonitorEntry& monitor,
                                                                             FrameHandlerFactory factory) {
    auto shared = std::make_shared<CaptureShared>();
    CaptureJob job{monitor, std::move(factory), {}, shared};
    std::future<Built> built_future = job.built.get_future();
    std::thread thread;
    // Called before the thread has its job, so this true always comes before the thread's false.
    if (on_running_) on_running_(true);
    if (auto* readied = dynamic_cast<X11ReadyCapture*>(ready.get())) {
        thread = readied->hand_over(std::move(job));
    } else {
        auto ask = std::make_shared<CaptureAsk>();
        // The job is placed before the thread exists, so its wait returns at once after opening
        // the display.
        ask->job = std::move(job);
        try {
            thread = std::thread(capture_thread, display_name_, std::cref(on_running_), std::move(ask));
        } catch (const std::system_error& e) {
            if (on_running_) on_running_(false);
            return fail(std::string("could not start the capture thread: ") + e.what());
        }
    }
    // After hand_over this joins nothing; a ready capture of another kind is released here.
    ready.reset();
    Built handler = built_future.get();
    if (!handler) {
        // The thread has already set the promise and is returning, so this join is short.
        thread.join();
        return std::unexpected(handler.error());
    }
    return std::unique_ptr<CaptureControl>(
        std::make_unique<X11CaptureControl>(shared, std::move(thread), std::move(*handler)));
}

}  // namespace vantrel::linux_media
