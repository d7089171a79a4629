// The Linux recording platform on the test desktop: the X11 capture reads
// the asked rectangle with frames of the monitor's size and ends on a
// handler error; the FFmpeg encoder writes H.264 + AAC into an MP4 whose
// index follows the media data, takes bottom-up rows, and refuses buffers
// once finished. Needs DISPLAY (tests/desktop-env) and ffprobe/ffmpeg.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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
    std::vector<uint8_t> region;  // the 32 x 16 rectangle, BGRA rows
    uint32_t width = 0, height = 0;
    int fail_after = -1;
    Status on_frame(CapturedFrame& frame) override {
        std::lock_guard lock(mutex);
        width = frame.width();
        height = frame.height();
        auto t = frame.time_ticks();
        if (!t) return std::unexpected(t.error());
        times.push_back(*t);
        if (fail_after >= 0 && int(times.size()) > fail_after) return fail("handler gave up");
        auto map = frame.map_region(8, 8, 32, 16);
        if (!map) return std::unexpected(map.error());
        first_pixel.assign(map->data, map->data + 4);
        region.clear();
        for (int r = 0; r < 16; ++r) region.insert(region.end(), map->data + map->pitch * r, map->data + map->pitch * r + 32 * 4);
        return {};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

TEST(X11Capture, DeliversFramesOfTheMonitorWithTheAskedRectangle) {
    ASSERT_EQ(std::system("xsetroot -solid '#336699'"), 0);
    ASSERT_EQ(std::system("xdotool mousemove 1500 1000"), 0);  // the cursor away from the rectangle
    linux_media::X11CaptureLayer layer;
    auto handler = std::make_shared<Recorded>();
    MonitorEntry monitor;
    monitor.left = 100;
    monitor.top = 50;
    monitor.pixel_width = 640;
    monitor.pixel_height = 480;
    auto control = layer.start_capture(monitor, [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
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

TEST(X11Capture, DrawsTheCursorIn) {
    ASSERT_EQ(std::system("xsetroot -solid '#336699' -cursor_name left_ptr 2>/dev/null || xsetroot -solid '#336699'"), 0);
    // The pointer's hot spot inside the rectangle (8, 8, 32, 16) of a monitor at (100, 50).
    ASSERT_EQ(std::system("xdotool mousemove 112 60"), 0);
    linux_media::X11CaptureLayer layer;
    auto handler = std::make_shared<Recorded>();
    MonitorEntry monitor;
    monitor.left = 100;
    monitor.top = 50;
    monitor.pixel_width = 640;
    monitor.pixel_height = 480;
    auto control = layer.start_capture(monitor, [&]() -> Result<std::shared_ptr<FrameHandler>> { return handler; });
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
