#pragma once
// Fake screen capture for unit tests.
//
// FakeFrame: a whole-monitor BGRA picture in memory with a chosen capture
// time; map_region hands out a view into it, like a mapped staging copy.
//
// FakeCaptureLayer: start_capture runs the factory on a capture thread of
// its own and then delivers FakeFrames (a counter pattern, times 166,666
// ticks apart) until stopped, yielding between frames. Optional hooks let a
// test fail the start, hold it (before_start runs first, on the caller's
// thread), have the first frame handled before start_capture returns, run
// something as a capture is stopped, or log the stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture.h"

namespace vantrel::fakes {

class FakeFrame : public CapturedFrame {
public:
    FakeFrame(uint32_t w, uint32_t h, int64_t t) : w_(w), h_(h), t_(t), pixels(std::size_t(w) * h * 4, 0) {}

    uint32_t width() const override { return w_; }
    uint32_t height() const override { return h_; }
    Result<int64_t> time_ticks() const override {
        if (fail_time) return fail("the frame time cannot be read");
        return t_;
    }
    Result<std::optional<MappedRegion>> map_region(uint32_t x, uint32_t y, uint32_t, uint32_t) override {
        ++maps;
        if (on_map) on_map();
        if (fail_map) return fail("the frame cannot be mapped");
        if (lost) return std::nullopt;
        return MappedRegion{pixels.data() + (std::size_t(y) * w_ + x) * 4, std::ptrdiff_t(w_) * 4};
    }

    void set_time(int64_t t) { t_ = t; }
    uint8_t* pixel(uint32_t x, uint32_t y) { return pixels.data() + (std::size_t(y) * w_ + x) * 4; }
    void fill(uint8_t b, uint8_t g, uint8_t r) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = b;
            pixels[i + 1] = g;
            pixels[i + 2] = r;
            pixels[i + 3] = 255;
        }
    }

    bool fail_time = false;
    bool fail_map = false;
    bool lost = false;  // the screen changed size while the frame was read
    int maps = 0;
    std::function<void()> on_map;  // runs in each map_region call, as the screen is read

private:
    uint32_t w_, h_;
    int64_t t_;

public:
    std::vector<uint8_t> pixels;
};

// Shared event log for ordering checks across fakes.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class FakeCaptureControl : public CaptureControl {
public:
    FakeCaptureControl(std::shared_ptr<FrameHandler> handler, std::shared_ptr<std::atomic<bool>> halt,
                       std::thread thread, std::shared_ptr<Status> result, std::shared_ptr<EventLog> log)
        : handler_(std::move(handler)),
          halt_(std::move(halt)),
          thread_(std::move(thread)),
          result_(std::move(result)),
          log_(std::move(log)) {}
    ~FakeCaptureControl() override { (void)stop(); }

    Status stop() override {
        if (!thread_.joinable()) return {};
        if (auto hook = std::exchange(before_stop, nullptr)) hook();
        halt_->store(true);
        thread_.join();
        if (log_) log_->add("capture stopped");
        return *result_;
    }
    std::shared_ptr<FrameHandler> handler() const override { return handler_; }

    std::function<void()> before_stop;  // runs once, on the stopping thread

private:
    std::shared_ptr<FrameHandler> handler_;
    std::shared_ptr<std::atomic<bool>> halt_;
    std::thread thread_;
    std::shared_ptr<Status> result_;
    std::shared_ptr<EventLog> log_;
};

// A capture control over a handler the test drives itself, with no thread:
// stop() returns `result` once, as if the capture thread had ended with it.
class HeldCaptureControl : public CaptureControl {
public:
    HeldCaptureControl(std::shared_ptr<FrameHandler> h, Status result, std::shared_ptr<EventLog> log)
        : h_(std::move(h)), result_(std::move(result)), log_(std::move(log)) {}
    Status stop() override {
        if (stopped_) return {};
        stopped_ = true;
        if (log_) log_->add("capture stopped");
        return result_;
    }
    std::shared_ptr<FrameHandler> handler() const override { return h_; }

private:
    std::shared_ptr<FrameHandler> h_;
    Status result_;
    std::shared_ptr<EventLog> log_;
    bool stopped_ = false;
};

// A capture readied ahead; logs "readied capture released" when it is let
// go of without a start.
class FakeReadyCapture : public ReadyCapture {
public:
    explicit FakeReadyCapture(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
    ~FakeReadyCapture() override {
        if (!used && log_) log_->add("readied capture released");
    }
    bool used = false;

private:
    std::shared_ptr<EventLog> log_;
};

class FakeCaptureLayer : public CaptureLayer {
public:
    // With `readies`, ready_capture logs "capture readied" and makes a
    // FakeReadyCapture; a start on one counts in ready_starts.
    std::unique_ptr<ReadyCapture> ready_capture() override {
        if (!readies) return nullptr;
        if (log) log->add("capture readied");
        return std::make_unique<FakeReadyCapture>(log);
    }
    Result<std::unique_ptr<CaptureControl>> start_ready_capture(std::unique_ptr<ReadyCapture> ready,
                                                                const MonitorEntry& monitor,
                                                                FrameHandlerFactory factory) override {
        if (auto* mine = dynamic_cast<FakeReadyCapture*>(ready.get())) {
            mine->used = true;
            ++ready_starts;
        }
        ready.reset();
        return start_capture(monitor, std::move(factory));
    }

    Result<std::unique_ptr<CaptureControl>> start_capture(const MonitorEntry& monitor,
                                                          FrameHandlerFactory factory) override {
        if (before_start) before_start();
        ++starts;
        if (fail_start) return fail("the monitor is gone");
        auto halt = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<Status>();
        std::promise<Result<std::shared_ptr<FrameHandler>>> built;
        auto built_future = built.get_future();
        uint32_t w = monitor.pixel_width, h = monitor.pixel_height;
        const bool frame_first = first_frame_before_return;
        std::thread thread([factory = std::move(factory), halt, result, w, h, frame_first,
                            built = std::move(built)]() mutable {
            auto handler = factory();
            bool ok = handler.has_value();
            std::shared_ptr<FrameHandler> mine = ok ? *handler : nullptr;
            FakeFrame frame(w, h, 0);
            int64_t t = 1'000'000;
            uint8_t shade = 0;
            auto next = [&]() -> bool {
                frame.set_time(t);
                frame.fill(shade, shade, shade);
                Status s = mine->on_frame(frame);
                if (!s) *result = s;
                t += 166'666;
                ++shade;
                return s.has_value();
            };
            if (ok && frame_first && !next()) ok = false;
            built.set_value(std::move(handler));
            if (!ok) return;
            while (!halt->load()) {
                if (!next()) return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        auto handler = built_future.get();
        if (!handler) {
            thread.join();
            return std::unexpected(handler.error());
        }
        auto control = std::make_unique<FakeCaptureControl>(*handler, halt, std::move(thread), result, log);
        control->before_stop = std::exchange(before_next_stop, nullptr);
        return std::unique_ptr<CaptureControl>(std::move(control));
    }

    std::atomic<int> starts{0};
    std::atomic<int> ready_starts{0};
    bool readies = false;
    bool fail_start = false;
    bool first_frame_before_return = false;
    std::function<void()> before_start;
    // Given to the next capture started: runs as it is stopped, first.
    std::function<void()> before_next_stop;
    std::shared_ptr<EventLog> log;
};

}  // namespace vantrel::fakes
