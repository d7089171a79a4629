// The Linux recording platform on the test desktop: the X11 capture reads
// the asked rectangle with frames of the monitor's size and ends on a
// handler error, reads the same pixels with and without shared memory (X
// servers of the test's own), and loses only a frame when the screen
// changes size under a read; the FFmpeg encoder writes H.264 + AAC into an
// MP4 whose index follows the media data, takes bottom-up rows, and refuses
// buffers once finished. Needs DISPLAY (tests/desktop-env), Xvfb, xrandr,
// xdotool and ffprobe/ffmpeg.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/ffmpeg/encoder_ffmpeg.h"
#include "platform/linux/x11/capture_x11.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

fs::path temp_dir() {
    fs::path d = fs::temp_directory_path() / ("vantrel-media-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
}

struct Recorded : FrameHandler {
    std::mutex mutex;
    std::vector<int64_t> times;
    std::vector<uint8_t> first_pixel;
    std::vector<uint8_t> region;  // the rectangle of the last frame read, BGRA rows
    uint32_t x = 8, y = 8, w = 32, h = 16;  // the rectangle read from each frame
    uint32_t width = 0, height = 0;
    int fail_after = -1;
    int lost = 0;       // frames the screen's change of size took
    int too_small = 0;  // frames that could not hold the rectangle
    int read = 0;
    // Runs before the rectangle is read, with the frame count.
    std::function<void(std::size_t)> before_read;
    Status on_frame(CapturedFrame& frame) override {
        std::lock_guard lock(mutex);
        width = frame.width();
        height = frame.height();
        auto t = frame.time_ticks();
        if (!t) return std::unexpected(t.error());
        times.push_back(*t);
        if (fail_after >= 0 && int(times.size()) > fail_after) return fail("handler gave up");
        if (x + w > width || y + h > height) {
            ++too_small;
            return {};
        }
        if (before_read) before_read(times.size());
        auto got = frame.map_region(x, y, w, h);
        if (!got) return std::unexpected(got.error());
        if (!*got) {
            ++lost;
            return {};
        }
        const MappedRegion* map = &**got;
        ++read;
        first_pixel.assign(map->data, map->data + 4);
        region.clear();
        for (uint32_t r = 0; r < h; ++r)
            region.insert(region.end(), map->data + map->pitch * r, map->data + map->pitch * r + w * 4);
        return {};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
    // Whether pred (called under the lock) came true within a minute.
    template <class Pred>
    bool wait_for(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (pred()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

MonitorEntry monitor_at(int32_t left, int32_t top, uint32_t width, uint32_t height) {
    MonitorEntry m;
    m.left = left;
    m.top = top;
    m.pixel_width = width;
    m.pixel_height = height;
    return m;
}

int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// An X server of the test's own, 1920 x 1080: Xvfb on a free display with
// extra arguments, and under `unshare --ipc` when asked (an IPC namespace
// of its own: it cannot attach this process's shared memory). Stopped at
// the end.
class PrivateX {
public:
    PrivateX(std::vector<std::string> extra, bool own_ipc_namespace) {
        std::random_device random;
        for (int tries = 0; tries < 50 && display_.empty(); ++tries) {
            const std::string n = std::to_string(600 + random() % 400);
            if (fs::exists("/tmp/.X" + n + "-lock") || fs::exists("/tmp/.X11-unix/X" + n)) continue;
            std::vector<std::string> args;
            if (own_ipc_namespace) args = {"unshare", "--ipc"};
            for (const char* a : {"Xvfb", ":", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"})
                args.emplace_back(a);
            args[own_ipc_namespace ? 3 : 1] += n;
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            const int spawned = posix_spawnp(&pid_, argv[0], &quiet, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&quiet);
            if (spawned != 0) continue;
            // Up once it answers; gone when another server took the display.
            for (int i = 0; i < 600; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                if (run_quietly("xdpyinfo -display :" + n) == 0) {
                    display_ = ":" + n;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (display_.empty()) stop();
        }
    }
    ~PrivateX() { stop(); }
    const std::string& display() const { return display_; }
    // Runs a shell command with DISPLAY set to this server.
    int run(const std::string& command) const { return run_quietly("DISPLAY=" + display_ + " " + command); }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string display_;
};

// The colour root_pattern's ramp gives the pixel (x, y), as B, G, R.
std::array<uint8_t, 3> ramp_bgr(uint32_t x, uint32_t y) {
    return {uint8_t((x >> 8) * 32 + (y >> 8) * 4), uint8_t(y & 255), uint8_t(x & 255)};
}

// How many pixels of the rectangle (read at x0, y0 of the screen) differ from the ramp.
std::size_t off_the_ramp(const Recorded& got, uint32_t x0, uint32_t y0) {
    std::size_t off = 0;
    for (uint32_t r = 0; r < got.h; ++r)
        for (uint32_t c = 0; c < got.w; ++c) {
            const uint8_t* p = got.region.data() + (std::size_t(r) * got.w + c) * 4;
            auto want = ramp_bgr(x0 + c, y0 + r);
            if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) ++off;
        }
    return off;
}

TEST(X11Capture, DeliversFramesOfTheMonitorWithTheAskedRectangle) {
    ASSERT_EQ(std::system("xsetroot -solid '#336699'"), 0);
    ASSERT_EQ(std::system("xdotool mousemove 1500 1000"), 0);  // the cursor away from the rectangle
    linux_media::X11CaptureLayer layer;
    auto handler = std::make_shared<Recorded>();
    auto control = layer.start_capture(monitor_at(100, 50, 640, 480), [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
    ASSERT_TRUE(control) << to_string(control.error());
    while (handler->count() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE((*control)->stop());
    EXPECT_TRUE((*control)->stop());  // a second stop succeeds
    std::lock_guard lock(handler->mutex);
    EXPECT_EQ(handler->width, 640u);
    EXPECT_EQ(handler->height, 480u);
    for (std::size_t i = 1; i < handler->times.size(); ++i)
        EXPECT_GE(handler->times[i] - handler->times[i - 1], 149'999) << i;
    ASSERT_EQ(handler->first_pixel.size(), 4u);
    EXPECT_EQ(handler->first_pixel[0], 0x99);  // B
    EXPECT_EQ(handler->first_pixel[1], 0x66);  // G
    EXPECT_EQ(handler->first_pixel[2], 0x33);  // R
}

// A capture readied ahead starts on its own thread like a new one; one let
// go of unused ends without having announced a capture; readied on a
// display that cannot be opened, the start fails as a new one does.
TEST(X11Capture, AReadiedCaptureStartsLikeANewOne) {
    std::atomic<int> running{0};
    linux_media::X11CaptureLayer layer({}, [&](bool on) { running += on ? 1 : -1; });
    auto unused = layer.ready_capture();
    ASSERT_TRUE(unused);
    unused.reset();
    EXPECT_EQ(running.load(), 0);

    auto handler = std::make_shared<Recorded>();
    auto control = layer.start_ready_capture(layer.ready_capture(), monitor_at(100, 50, 640, 480),
                                             [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
    ASSERT_TRUE(control) << to_string(control.error());
    while (handler->count() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(running.load(), 1);
    ASSERT_TRUE((*control)->stop());
    EXPECT_EQ(running.load(), 0);
    {
        std::lock_guard lock(handler->mutex);
        EXPECT_EQ(handler->width, 640u);
    }

    linux_media::X11CaptureLayer nowhere(":9999");
    auto factory = [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; };
    auto direct = nowhere.start_capture(monitor_at(0, 0, 64, 48), factory);
    auto readied = nowhere.start_ready_capture(nowhere.ready_capture(), monitor_at(0, 0, 64, 48), factory);
    ASSERT_FALSE(direct);
    ASSERT_FALSE(readied);
    EXPECT_EQ(to_string(readied.error()), to_string(direct.error()));
}

TEST(X11Capture, DrawsTheCursorIn) {
    ASSERT_EQ(std::system("xsetroot -solid '#336699' -cursor_name left_ptr 2>/dev/null || xsetroot -solid '#336699'"), 0);
    // The pointer's hot spot inside the rectangle (8, 8, 32, 16) of a monitor at (100, 50).
    ASSERT_EQ(std::system("xdotool mousemove 112 60"), 0);
    linux_media::X11CaptureLayer layer;
    auto handler = std::make_shared<Recorded>();
    auto control = layer.start_capture(monitor_at(100, 50, 640, 480), [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
    ASSERT_TRUE(control);
    while (handler->count() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE((*control)->stop());
    std::lock_guard lock(handler->mutex);
    std::size_t changed = 0;
    for (std::size_t i = 0; i + 3 < handler->region.size(); i += 4) {
        if (handler->region[i] != 0x99 || handler->region[i + 1] != 0x66 || handler->region[i + 2] != 0x33) ++changed;
    }
    EXPECT_GT(changed, 10u);
    std::system("xdotool mousemove 1500 1000");
}

TEST(X11Capture, AHandlerErrorEndsTheCaptureAndIsKept) {
    linux_media::X11CaptureLayer layer;
    auto handler = std::make_shared<Recorded>();
    handler->fail_after = 2;
    MonitorEntry monitor;
    monitor.pixel_width = 320;
    monitor.pixel_height = 240;
    auto control = layer.start_capture(monitor, [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
    ASSERT_TRUE(control);
    while (handler->count() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handler->count(), 3u);
    Status s = (*control)->stop();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "handler gave up");
}

// The same pixels, cursor included, through shared memory, without MIT-SHM
// (plain GetImage), and from a server that cannot attach the segment.
TEST(X11Capture, ReadsTheSameFramesWithAndWithoutSharedMemory) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool own_ipc_namespace;
    } cases[] = {
        {"shared memory", {}, false},
        {"no MIT-SHM", {"-extension", "MIT-SHM"}, false},
        {"shared memory refused", {}, true},
    };
    for (const auto& c : cases) {
        PrivateX x(c.args, c.own_ipc_namespace);
        ASSERT_FALSE(x.display().empty()) << c.name << ": no Xvfb";
        ASSERT_EQ(x.run(ROOT_PATTERN " ramp"), 0) << c.name;
        linux_media::X11CaptureLayer layer(x.display());
        auto handler = std::make_shared<Recorded>();
        handler->w = 300;
        handler->h = 200;
        auto control = layer.start_capture(monitor_at(100, 50, 640, 480), [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
        ASSERT_TRUE(control) << c.name << ": " << to_string(control.error());
        // The pointer starts in the middle of the screen, away from the rectangle.
        ASSERT_TRUE(handler->wait_for([&] { return handler->read >= 3; })) << c.name;
        {
            std::lock_guard lock(handler->mutex);
            EXPECT_EQ(off_the_ramp(*handler, 108, 58), 0u) << c.name;
        }
        ASSERT_EQ(x.run("xdotool mousemove 200 150"), 0) << c.name;
        EXPECT_TRUE(handler->wait_for([&] { return off_the_ramp(*handler, 108, 58) > 10; }))
            << c.name << ": no cursor";
        Status stopped = (*control)->stop();
        EXPECT_TRUE(stopped) << c.name << ": " << to_string(stopped.error());
    }
}

// A frame whose rectangle the screen lost while it was read (the size
// changed after the frame was taken): the read is refused, the frame is
// lost and the capture goes on at the new size, then at the old one again.
TEST(X11Capture, AReadRefusedBecauseTheScreenShrankIsALostFrame) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"shared memory", {}},
        {"no MIT-SHM", {"-extension", "MIT-SHM"}},
    };
    for (const auto& c : cases) {
        PrivateX x(c.args, false);
        ASSERT_FALSE(x.display().empty()) << c.name << ": no Xvfb";
        ASSERT_EQ(x.run("xrandr --newmode small 74.48 1280 1336 1472 1664 720 721 724 746 -hsync +vsync"), 0);
        ASSERT_EQ(x.run("xrandr --addmode screen small"), 0);
        linux_media::X11CaptureLayer layer(x.display());
        auto handler = std::make_shared<Recorded>();
        handler->x = 1500;
        handler->y = 800;
        handler->before_read = [&](std::size_t frame) {
            if (frame == 5) {
                ASSERT_EQ(x.run("xrandr --output screen --mode small"), 0);
            }
        };
        auto control = layer.start_capture(monitor_at(0, 0, 1920, 1080), [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
        ASSERT_TRUE(control) << c.name;
        ASSERT_TRUE(handler->wait_for([&] { return handler->too_small >= 3; })) << c.name;
        {
            std::lock_guard lock(handler->mutex);
            EXPECT_EQ(handler->lost, 1) << c.name;
            EXPECT_EQ(handler->read, 4) << c.name;
            EXPECT_EQ(handler->width, 1280u) << c.name;
        }
        ASSERT_EQ(x.run("xrandr --output screen --mode 1920x1080"), 0);
        ASSERT_TRUE(handler->wait_for([&] { return handler->width == 1920 && handler->read >= 7; })) << c.name;
        Status stopped = (*control)->stop();
        EXPECT_TRUE(stopped) << c.name << ": " << to_string(stopped.error());
        EXPECT_EQ(handler->width, 1920u);
        EXPECT_EQ(handler->lost, 1);
    }
}

TEST(X11Capture, StartFailures) {
    struct Case {
        const char* name;
        std::string display;
        bool factory_fails;
        const char* text;
    } cases[] = {
        {"display", ":999999", false, "cannot open the X display"},
        {"factory", "", true, "no encoder"},
    };
    for (const auto& c : cases) {
        linux_media::X11CaptureLayer layer(c.display);
        MonitorEntry monitor;
        monitor.pixel_width = 64;
        monitor.pixel_height = 64;
        auto control = layer.start_capture(monitor, [&]() -> Result<std::shared_ptr<FrameHandler>> {
            if (c.factory_fails) return fail("no encoder");
            return std::make_shared<Recorded>();
        });
        ASSERT_FALSE(control) << c.name;
        EXPECT_EQ(control.error().message, c.text) << c.name;
    }
}

EncoderSettings small_settings(const fs::path& path) {
    EncoderSettings s;
    s.path = path;
    s.width = 64;
    s.height = 48;
    s.video_bit_rate = 2'000'000;
    return s;
}

TEST(FfmpegEncoder, WritesH264AndAacWithTheIndexAtTheEnd) {
    fs::path path = temp_dir() / "enc.mp4";
    linux_media::FfmpegEncoderFactory factory;
    auto enc = factory.create_encoder(small_settings(path));
    ASSERT_TRUE(enc) << to_string(enc.error());
    // Bottom-up rows: the buffer's first row (the picture's bottom) is white.
    std::vector<uint8_t> frame(64 * 48 * 4, 0);
    std::memset(frame.data(), 255, 64 * 4 * 8);
    std::vector<uint8_t> pcm(480 * 4, 0);
    const int64_t start = 123'456'789;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE((*enc)->send_video(frame, start + i * 166'666));
        ASSERT_TRUE((*enc)->send_audio(pcm));
    }
    EXPECT_FALSE((*enc)->send_video(frame, start));  // not later than the last
    EXPECT_FALSE((*enc)->send_video(std::vector<uint8_t>(16), start + 40 * 166'666));
    ASSERT_TRUE((*enc)->finish());
    EXPECT_FALSE((*enc)->send_video(frame, start + 50 * 166'666));
    EXPECT_FALSE((*enc)->send_audio(pcm));
    EXPECT_FALSE((*enc)->finish());
    enc->reset();

    std::string probe = run("ffprobe -v error -count_frames -show_entries "
                            "stream=codec_name,width,height,sample_rate,channels,nb_read_frames,start_time "
                            "-of compact=p=0 '" + path.string() + "'");
    EXPECT_NE(probe.find("codec_name=h264|width=64|height=48"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=30"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac|sample_rate=48000|channels=2"), std::string::npos) << probe;

    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> boxes;
    for (;;) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8)) break;
        uint64_t size = (uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
        if (size < 8) break;
        in.seekg(std::streamoff(size - 8), std::ios::cur);
    }
    EXPECT_EQ(boxes, (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));

    // The first decoded frame, top row first: dark on top, bright at the bottom.
    std::string gray = run("ffmpeg -v error -i '" + path.string() + "' -frames:v 1 -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(gray.size(), 64u * 48u);
    EXPECT_LT(uint8_t(gray[64 * 2]), 60);
    EXPECT_GT(uint8_t(gray[64 * 45]), 200);
    fs::remove_all(path.parent_path());
}

TEST(FfmpegEncoder, ReleaseWithoutFinishingAndBadOutput) {
    fs::path dir = temp_dir();
    linux_media::FfmpegEncoderFactory factory;
    {
        auto enc = factory.create_encoder(small_settings(dir / "released.mp4"));
        ASSERT_TRUE(enc);
        std::vector<uint8_t> frame(64 * 48 * 4, 128);
        ASSERT_TRUE((*enc)->send_video(frame, 0));
    }  // released: ends the streams and waits for the transcode thread
    EXPECT_TRUE(fs::exists(dir / "released.mp4"));

    auto bad = factory.create_encoder(small_settings(dir / "missing" / "x.mp4"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("cannot create"), std::string::npos) << bad.error().message;

    EncoderSettings odd = small_settings(dir / "odd.mp4");
    odd.width = 63;
    EXPECT_FALSE(factory.create_encoder(odd));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
