#include "platform/linux/x11/capture_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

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

bool debug_enabled() {
    static const bool on = std::getenv("VANTREL_DEBUG") != nullptr;
    return on;
}
// Never deliver two frames closer than this: the handler drops frames that
// come less than 149,999 ticks after the last one.
constexpr nanoseconds kMinSpacing{15'200'000};

template <class T>
struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
};

// A shared-memory segment attached to the X server.
class ShmImage {
public:
    ~ShmImage() { release(); }

    Status ensure(xcb_connection_t* c, std::size_t bytes) {
        if (addr_ && bytes <= size_) return {};
        release();
        conn_ = c;
        int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return fail(std::string("shared memory: ") + std::strerror(errno));
        void* a = shmat(id, nullptr, 0);
        if (a == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return fail(std::string("shared memory: ") + std::strerror(errno));
        }
        seg_ = xcb_generate_id(c);
        xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, seg_, uint32_t(id), 0));
        // Marked for removal now: the kernel frees it once both sides detach.
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            std::free(err);
            shmdt(a);
            return fail("the X server refused the shared-memory segment");
        }
        addr_ = static_cast<uint8_t*>(a);
        size_ = bytes;
        return {};
    }
    uint8_t* data() const { return addr_; }
    xcb_shm_seg_t segment() const { return seg_; }

private:
    void release() {
        if (!addr_) return;
        xcb_shm_detach(conn_, seg_);
        xcb_flush(conn_);
        shmdt(addr_);
        addr_ = nullptr;
        size_ = 0;
    }
    xcb_connection_t* conn_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
    uint8_t* addr_ = nullptr;
    std::size_t size_ = 0;
};

struct XConnection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    uint8_t depth = 0;
    uint32_t root_width = 0;
    uint32_t root_height = 0;
    bool cursor = false;

    ~XConnection() {
        if (conn) xcb_disconnect(conn);
    }

    Status open(const std::string& name) {
        int screen_number = 0;
        conn = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number);
        if (!conn || xcb_connection_has_error(conn)) return fail("cannot open the X display");
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return fail("the X display has no such screen");
        root = it.data->root;
        depth = it.data->root_depth;
        root_width = it.data->width_in_pixels;
        root_height = it.data->height_in_pixels;
        if (depth != 24 && depth != 32) return fail("the X screen's depth is not 24 or 32 bits");

        Freed<xcb_shm_query_version_reply_t> shm{xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr)};
        if (!shm.p) return fail("the X server has no shared-memory extension (MIT-SHM)");

        Freed<xcb_xfixes_query_version_reply_t> fixes{
            xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr)};
        cursor = fixes.p != nullptr;

        // Root size changes (RandR) arrive as ConfigureNotify on the root.
        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn);
        return {};
    }

    void poll_events() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            if ((ev->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                auto* cfg = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
                if (cfg->window == root) {
                    root_width = cfg->width;
                    root_height = cfg->height;
                }
            }
            std::free(ev);
        }
    }
};

// Blends a premultiplied ARGB cursor image into BGRA rows.
void draw_cursor(const xcb_xfixes_get_cursor_image_reply_t* cur, int32_t region_left, int32_t region_top,
                 uint32_t w, uint32_t h, uint8_t* pixels, std::size_t pitch) {
    const uint32_t* img = xcb_xfixes_get_cursor_image_cursor_image(cur);
    const int32_t cx = int32_t(cur->x) - cur->xhot - region_left;
    const int32_t cy = int32_t(cur->y) - cur->yhot - region_top;
    for (int32_t r = 0; r < cur->height; ++r) {
        int32_t y = cy + r;
        if (y < 0 || y >= int32_t(h)) continue;
        for (int32_t c = 0; c < cur->width; ++c) {
            int32_t x = cx + c;
            if (x < 0 || x >= int32_t(w)) continue;
            uint32_t p = img[std::size_t(r) * cur->width + std::size_t(c)];
            uint32_t a = p >> 24;
            if (a == 0) continue;
            uint8_t* d = pixels + std::size_t(y) * pitch + std::size_t(x) * 4;
            const uint32_t inv = 255 - a;
            d[0] = uint8_t(std::min<uint32_t>(255, (p & 0xff) + (d[0] * inv + 127) / 255));
            d[1] = uint8_t(std::min<uint32_t>(255, ((p >> 8) & 0xff) + (d[1] * inv + 127) / 255));
            d[2] = uint8_t(std::min<uint32_t>(255, ((p >> 16) & 0xff) + (d[2] * inv + 127) / 255));
        }
    }
}

class X11Frame : public CapturedFrame {
public:
    X11Frame(XConnection& x, ShmImage& shm, const MonitorEntry& m, int64_t t)
        : x_(x), shm_(shm), monitor_(m), t_(t) {}

    uint32_t width() const override {
        int64_t room = int64_t(x_.root_width) - monitor_.left;
        return uint32_t(std::clamp<int64_t>(room, 0, monitor_.pixel_width));
    }
    uint32_t height() const override {
        int64_t room = int64_t(x_.root_height) - monitor_.top;
        return uint32_t(std::clamp<int64_t>(room, 0, monitor_.pixel_height));
    }
    Result<int64_t> time_ticks() const override { return t_; }

    Result<MappedRegion> map_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override {
        if (w == 0 || h == 0 || uint64_t{x} + w > width() || uint64_t{y} + h > height()) {
            return fail("the rectangle lies outside the frame");
        }
        const std::size_t pitch = std::size_t(w) * 4;
        if (auto s = shm_.ensure(x_.conn, pitch * h); !s) return std::unexpected(s.error());
        const int32_t left = monitor_.left + int32_t(x);
        const int32_t top = monitor_.top + int32_t(y);
        // Both requests go out together; one round trip for the two replies.
        auto image_cookie = xcb_shm_get_image(x_.conn, x_.root, int16_t(left), int16_t(top), uint16_t(w),
                                              uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment(), 0);
        xcb_xfixes_get_cursor_image_cookie_t cursor_cookie{};
        if (x_.cursor) cursor_cookie = xcb_xfixes_get_cursor_image(x_.conn);
        xcb_generic_error_t* err = nullptr;
        Freed<xcb_shm_get_image_reply_t> image{xcb_shm_get_image_reply(x_.conn, image_cookie, &err)};
        Freed<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (x_.cursor) cursor.p = xcb_xfixes_get_cursor_image_reply(x_.conn, cursor_cookie, nullptr);
        if (!image.p) {
            int code = err ? err->error_code : 0;
            std::free(err);
            if (xcb_connection_has_error(x_.conn)) return fail("the connection to the X server was lost");
            return fail("the X server could not read the screen (error " + std::to_string(code) + ")");
        }
        if (cursor.p) draw_cursor(cursor.p, left, top, w, h, shm_.data(), pitch);
        return MappedRegion{shm_.data(), std::ptrdiff_t(pitch)};
    }

private:
    XConnection& x_;
    ShmImage& shm_;
    const MonitorEntry& monitor_;
    int64_t t_;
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
                    std::promise<Built> built, std::shared_ptr<CaptureShared> shared) {
    XConnection x;
    std::shared_ptr<FrameHandler> handler;
    try {
        if (monitor.pixel_width == 0 || monitor.pixel_height == 0) {
            built.set_value(fail("the monitor has no size"));
            return;
        }
        if (auto s = x.open(display); !s) {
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

    ShmImage shm;
    struct {
        uint64_t frames = 0;
        double handler_s = 0, handler_max_s = 0, late_s = 0;
    } stats;
    SteadyTime next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait_until(lock, next, [&] { return shared->halt; });
            if (shared->halt) break;
        }
        const SteadyTime taken = std::chrono::steady_clock::now();
        x.poll_events();
        X11Frame frame(x, shm, monitor, monotonic_ticks());
        Status s;
        try {
            s = handler->on_frame(frame);
        } catch (const std::exception& e) {
            s = fail(std::string("the frame handler failed: ") + e.what());
        }
        if (debug_enabled()) {
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count();
            ++stats.frames;
            stats.handler_s += took;
            stats.handler_max_s = std::max(stats.handler_max_s, took);
            stats.late_s += std::chrono::duration<double>(taken - next).count();
        }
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
    if (debug_enabled() && stats.frames) {
        std::fprintf(stderr, "vantrel: capture: %llu frames, handler %.2f ms on average (%.2f at most), woken %.2f ms late\n",
                     (unsigned long long)stats.frames, stats.handler_s * 1000 / double(stats.frames),
                     stats.handler_max_s * 1000, stats.late_s * 1000 / double(stats.frames));
    }
}

}  // namespace

Result<std::unique_ptr<CaptureControl>> X11CaptureLayer::start_capture(const MonitorEntry& monitor,
                                                                       FrameHandlerFactory factory) {
    auto shared = std::make_shared<CaptureShared>();
    std::promise<Built> built;
    std::future<Built> built_future = built.get_future();
    std::thread thread;
    try {
        thread = std::thread(capture_thread, display_name_, monitor, std::move(factory), std::move(built), shared);
    } catch (const std::system_error& e) {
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
