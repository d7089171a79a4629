// The capture handler: bit rate, rate gate, pause accounting, the bottom-up
// copy, preview scoring and finishing a capture session.

#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "tests/fakes/fake_capture.h"
#include "tests/fakes/fake_encoder.h"

namespace vantrel {
namespace {

using fakes::FakeEncoderFactory;
using fakes::FakeFrame;

// Builds a recorder whose fake encoders create no files, sharing a pause flag the test flips
// between frames. sent() is the record of the last encoder made, where sent frames and their times
// collect; frame_at stamps the frame's time, in ticks of 100 ns (10,000,000 a second), before
// passing it to on_frame.
struct Fixture {
    FakeEncoderFactory encoders;
    std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Recorder> rec;

    explicit Fixture(Region region = {0, 0, 16, 16}) {
        encoders.create_files = false;
        auto r = create_recorder(encoders, {"/nonexistent/rec.mp4", pause, region});
        EXPECT_TRUE(r.has_value());
        rec = *r;
    }
    fakes::EncoderRecord& sent() { return *encoders.last(); }
    Status frame_at(FakeFrame& f, int64_t t) {
        f.set_time(t);
        return rec->on_frame(f);
    }
};

TEST(VideoBitRate, FollowsTheAreaWithinLimits) {
    struct Case {
        uint32_t w, h;
        uint64_t bits;
    } cases[] = {
        {16, 16, 2'000'000},
        {1920, 1080, 14'929'920},
        {3840, 2160, 20'000'000},
        {640, 480, 2'211'840},
    };
    // The rate is 7.2 bits per pixel, held within 2,000,000 and 20,000,000: 1920 × 1080 × 7.2 =
    // 14,929,920, while 16x16 rises to the floor and 3840x2160, about 59.7 million, falls to the
    // cap.
    for (const auto& c : cases) EXPECT_EQ(video_bit_rate(c.w, c.h), c.bits) << c.w << "x" << c.h;
}

TEST(CreateRecorder, PassesTheEncoderSettings) {
    Fixture fx({10, 20, 1920, 1080});
    const auto& s = fx.sent().settings;
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.height, 1080u);
    EXPECT_EQ(s.video_bit_rate, 14'929'920u);
    EXPECT_EQ(s.frame_rate, 60u);
    EXPECT_EQ(s.audio_bit_rate, 160'000u);
    EXPECT_EQ(s.audio_sample_rate, 48'000u);
    EXPECT_EQ(s.audio_channels, 2u);
    EXPECT_EQ(s.path, "/nonexistent/rec.mp4");
    // No frame has been sent yet, and best_score starts at the lowest finite float, so the first
    // scored frame always becomes the preview.
    EXPECT_FALSE(fx.rec->last_frame_time);
    EXPECT_EQ(fx.rec->best_score, -3.4028235e38f);
}

TEST(CreateRecorder, EncoderFailureHasItsOwnText) {
    FakeEncoderFactory encoders;
    encoders.fail_create = true;
    auto r = create_recorder(encoders, {"x.mp4", std::make_shared<std::atomic<bool>>(false), {0, 0, 16, 16}});
    ASSERT_FALSE(r);
    // The factory's own error follows the recorder's prefix.
    EXPECT_EQ(to_string(r.error()), "could not start the video encoder: no H.264 encoder");
}

TEST(RateGate, KeepsFramesAtLeast149999TicksApart) {
    Fixture fx;
    FakeFrame f(32, 32, 0);
    ASSERT_TRUE(fx.frame_at(f, 1'000'000));
    // A frame 149,998 ticks after the last kept one is dropped yet still reports success; gaps are
    // measured from the last kept frame.
    ASSERT_TRUE(fx.frame_at(f, 1'000'000 + 149'998));  // dropped
    ASSERT_TRUE(fx.frame_at(f, 1'000'000 + 149'999));  // passes
    EXPECT_EQ(fx.sent().video_times, (std::vector<int64_t>{1'000'000, 1'149'999}));
}

TEST(RateGate, At144HzKeepsEveryThirdFrame) {
    Fixture fx;
    FakeFrame f(32, 32, 0);
    // At 144 Hz a period is about 69,444 ticks: two periods (138,889) stay under the 149,999 gate
    // and three (208,333) pass, so 48 of 144 frames go out.
    const double period = 10'000'000.0 / 144.0;
    for (int i = 0; i < 144; ++i) ASSERT_TRUE(fx.frame_at(f, int64_t(std::llround(i * period))));
    EXPECT_EQ(fx.sent().video_times.size(), 48u);
    EXPECT_EQ(fx.sent().video_times[1], std::llround(3 * period));
}

TEST(Pause, ThreeSecondsMoveTheTimelineToOneFrameAfterTheLast) {
    Fixture fx;
    FakeFrame f(32, 32, 0);
    int64_t t = 5'000'000;
    for (int i = 0; i < 10; ++i, t += 166'666) ASSERT_TRUE(fx.frame_at(f, t));
    // last_before = 5,000,000 + 9 × 166,666 = 6,499,994; the 180 paused frames, about three
    // seconds, send nothing.
    const int64_t last_before = t - 166'666;
    fx.pause->store(true);
    for (int i = 0; i < 180; ++i, t += 166'666) ASSERT_TRUE(fx.frame_at(f, t));
    EXPECT_TRUE(fx.rec->in_pause);
    fx.pause->store(false);
    ASSERT_TRUE(fx.frame_at(f, t));
    ASSERT_TRUE(fx.frame_at(f, t + 166'666));
    const auto& times = fx.sent().video_times;
    ASSERT_EQ(times.size(), 12u);
    // The whole paused span is taken out of the timeline: the first frame after the pause is
    // stamped one frame period after the last one sent, at 6,666,660.
    EXPECT_EQ(times[10], last_before + 166'666);
    EXPECT_EQ(times[11], last_before + 2 * 166'666);
    EXPECT_FALSE(fx.rec->in_pause);
}

TEST(Pause, AFrameDroppedByTheGateKeepsThePauseMark) {
    Fixture fx;
    FakeFrame f(32, 32, 0);
    ASSERT_TRUE(fx.frame_at(f, 0));
    fx.pause->store(true);
    ASSERT_TRUE(fx.frame_at(f, 166'666));
    fx.pause->store(false);
    ASSERT_TRUE(fx.frame_at(f, 100'000));  // too close: dropped, still in the pause
    EXPECT_TRUE(fx.rec->in_pause);
    ASSERT_TRUE(fx.frame_at(f, 10'000'000));
    // Once a frame passes the gate it lands one period after the last sent frame at 0, not at
    // 10,000,000.
    EXPECT_EQ(fx.sent().video_times.back(), 166'666);
}

TEST(Copy, FirstBufferRowIsTheRegionsBottomRow) {
    Fixture fx({2, 4, 16, 16});
    FakeFrame f(40, 30, 0);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            uint8_t* p = f.pixel(x, y);
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 7;
            p[3] = 255;
        }
    // The encoder buffer holds the region as 4-byte pixels with rows from the bottom up: the row
    // stride is 16 × 4 = 64, byte 0 is the frame's first byte at column 2, and byte 1 holds the
    // frame row.
    ASSERT_TRUE(fx.frame_at(f, 0));
    const auto& buf = fx.sent().video_frames.at(0);
    ASSERT_EQ(buf.size(), 16u * 16u * 4u);
    EXPECT_EQ(buf[0], 2);        // column x = 2
    EXPECT_EQ(buf[1], 4 + 15);   // the region's bottom row
    EXPECT_EQ(buf[15 * 64 + 1], 4);  // last buffer row: the region's top row
    // The 16th pixel of the first buffer row is column 2 + 15 = 17.
    EXPECT_EQ(buf[15 * 4], 2 + 15);
}

TEST(Drops, EachLeavesTheRecorderAsItWas) {
    Fixture fx({8, 8, 16, 16});
    // The region reaches column and row 8 + 16 = 24, past a 20 by 20 frame, so the frame is
    // dropped without being mapped.
    FakeFrame small(20, 20, 0);  // cannot hold the region
    ASSERT_TRUE(fx.frame_at(small, 0));
    EXPECT_FALSE(fx.rec->last_frame_time);
    EXPECT_EQ(small.maps, 0);

    FakeFrame f(32, 32, 0);
    fx.pause->store(true);
    ASSERT_TRUE(fx.frame_at(f, 0));
    EXPECT_FALSE(fx.rec->last_frame_time);
    fx.pause->store(false);

    // With the encoder moved out of the recorder, a frame is dropped rather than failing, and
    // nothing reaches the encoder's record.
    auto encoder = std::move(fx.rec->encoder);
    ASSERT_TRUE(fx.frame_at(f, 0));
    EXPECT_FALSE(fx.rec->last_frame_time);
    EXPECT_TRUE(fx.sent().video_times.empty());
}

TEST(Drops, AFrameLostToAScreenChangeIsSkippedAndTheRecordingGoesOn) {
    Fixture fx;
    FakeFrame f(32, 32, 0);
    f.lost = true;
    ASSERT_TRUE(fx.frame_at(f, 1'000'000));
    EXPECT_FALSE(fx.rec->last_frame_time);  // the audio thread still waits for video
    EXPECT_EQ(send_recorder_audio(*fx.rec, std::vector<uint8_t>(16)), AudioSend::NotStarted);

    f.lost = false;
    ASSERT_TRUE(fx.frame_at(f, 1'100'000));  // the next frame passes the gate
    fx.pause->store(true);
    ASSERT_TRUE(fx.frame_at(f, 2'000'000));
    fx.pause->store(false);
    f.lost = true;
    ASSERT_TRUE(fx.frame_at(f, 30'000'000));  // lost: the pause is not yet accounted
    EXPECT_TRUE(fx.rec->in_pause);
    EXPECT_EQ(fx.rec->paused_ticks, 0);
    f.lost = false;
    ASSERT_TRUE(fx.frame_at(f, 30'000'000 + 166'666));
    // The pause from 1,100,000 up to the next sent frame is removed, so that frame lands one
    // period later and only the two sent frames are buffered.
    EXPECT_EQ(fx.sent().video_times, (std::vector<int64_t>{1'100'000, 1'100'000 + 166'666}));
    EXPECT_EQ(fx.sent().video_frames.size(), 2u);
}

TEST(Failures, EndTheFrameWithTheirError) {
    struct Case {
        const char* name;
        bool fail_time, fail_map, fail_send;
        const char* text;
    } cases[] = {
        {"time", true, false, false, "the frame time cannot be read"},
        {"map", false, true, false, "the frame cannot be mapped"},
        {"send", false, false, true, "the transcoder failed"},
    };
    // Each case runs on a fresh recorder; the message is compared as the frame or encoder produced
    // it, with no prefix from on_frame.
    for (const auto& c : cases) {
        Fixture fx;
        FakeFrame f(32, 32, 0);
        f.fail_time = c.fail_time;
        f.fail_map = c.fail_map;
        fx.sent().fail_video = c.fail_send;
        Status s = fx.frame_at(f, 0);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().message, c.text);
    }
}

TEST(PreviewScore, GreyScoresZeroAndContrastScoresMore) {
    FakeFrame grey(36, 36, 0);
    for (uint8_t shade : {0, 90, 125, 255}) {
        grey.fill(shade, shade, shade);
        // A uniform image scores 0 whatever its shade. The arguments are the pixel data, the row
        // stride in bytes (36 × 4), the width and the height.
        EXPECT_EQ(preview_score(grey.pixels.data(), 36 * 4, 36, 36), 0.0f);
    }
    // The expected score below is 1.35 × 125 = 168.75.
    FakeFrame half(36, 36, 0);
    half.fill(0, 0, 0);
    for (uint32_t y = 0; y < 36; ++y)
        for (uint32_t x = 0; x < 18; ++x) half.pixel(x, y)[0] = half.pixel(x, y)[1] = half.pixel(x, y)[2] = 250;
    // Samples at columns 0, 6, 12 (bright) and 18, 24, 30 (dark): mean 125, deviation 125.
    EXPECT_NEAR(preview_score(half.pixels.data(), 36 * 4, 36, 36), 1.35 * 125.0, 1e-3);
}

TEST(Preview, FirstFrameKeptLaterOnlyWhenStrictlyBetterAndAtMostOnceASecond) {
    Fixture fx;
    FakeFrame f(16, 16, 0);
    f.fill(10, 20, 30);
    // The first frame is kept though flat, because any score beats the starting best; preview
    // bytes are reordered so rgb[0] is the frame's third byte, 30.
    ASSERT_TRUE(fx.frame_at(f, 0));
    ASSERT_TRUE(fx.rec->preview);
    EXPECT_EQ(fx.rec->best_score, 0.0f);
    EXPECT_EQ(fx.rec->preview->width, 16u);
    EXPECT_EQ(fx.rec->preview->rgb.size(), 16u * 16u * 3u);
    EXPECT_EQ(fx.rec->preview->rgb[0], 30);  // R first
    EXPECT_EQ(fx.rec->preview->rgb[2], 10);

    // A contrasty frame within the second is not scored.
    for (uint32_t x = 0; x < 16; x += 12) f.pixel(x, 0)[0] = f.pixel(x, 0)[1] = f.pixel(x, 0)[2] = 250;
    // 9,799,999 ticks is under a second after the preview at 0, so this frame is not scored;
    // exactly 10,000,000 is scored and replaces the preview.
    ASSERT_TRUE(fx.frame_at(f, 9'999'999 - 200'000));
    EXPECT_EQ(fx.rec->best_score, 0.0f);
    EXPECT_EQ(fx.rec->last_preview_time, 0);

    ASSERT_TRUE(fx.frame_at(f, 10'000'000));
    EXPECT_GT(fx.rec->best_score, 0.0f);
    EXPECT_EQ(fx.rec->preview->rgb[0], 250);
    const float best = fx.rec->best_score;

    // An equal score keeps the older frame.
    f.pixel(1, 1)[2] = 99;  // not sampled: same score
    // The tie keeps the older image, so pixel (1, 1) still reads 30 rather than 99.
    ASSERT_TRUE(fx.frame_at(f, 20'000'000));
    EXPECT_EQ(fx.rec->best_score, best);
    EXPECT_EQ(fx.rec->preview->rgb[(16 + 1) * 3], 30);
}

TEST(Preview, TopRowFirst) {
    Fixture fx({0, 0, 16, 16});
    FakeFrame f(16, 16, 0);
    f.fill(0, 0, 0);
    f.pixel(0, 0)[2] = 200;
    ASSERT_TRUE(fx.frame_at(f, 0));
    // Unlike the encoder buffer, the preview runs top row first: pixel (0, 0)'s third byte lands
    // at rgb[0].
    EXPECT_EQ(fx.rec->preview->rgb[0], 200);
}

TEST(Prepare, ReadsTheRegionOnceAndRecordsNothing) {
    struct Case {
        const char* name;
        bool fail_map, lost;
    } cases[] = {{"read", false, false}, {"read fails", true, false}, {"screen changed size", false, true}};
    for (const auto& c : cases) {
        Fixture fx({4, 4, 16, 16});
        FakeFrame f(32, 32, 0);
        f.fill(10, 20, 30);
        f.fail_map = c.fail_map;
        f.lost = c.lost;
        // prepare maps the frame exactly once in every case, even when mapping fails or the screen
        // changed, and leaves no sent frame, preview, timestamp or count.
        fx.rec->prepare(f);
        EXPECT_EQ(f.maps, 1) << c.name;
        EXPECT_TRUE(fx.sent().video_times.empty()) << c.name;
        EXPECT_FALSE(fx.rec->preview) << c.name;
        EXPECT_FALSE(fx.rec->last_frame_time) << c.name;
        EXPECT_FALSE(fx.rec->last_preview_time) << c.name;
        EXPECT_EQ(fx.rec->frames_sent, 0u) << c.name;

        // The first frame after it is recorded as if there had been none.
        f.fail_map = f.lost = false;
        // The next frame is handled as the first: its own time goes out unchanged and it becomes
        // the preview.
        ASSERT_TRUE(fx.frame_at(f, 5'000'000)) << c.name;
        EXPECT_EQ(fx.sent().video_times, std::vector<int64_t>{5'000'000}) << c.name;
        ASSERT_TRUE(fx.rec->preview) << c.name;
        EXPECT_EQ(fx.rec->preview->rgb[0], 30) << c.name;
    }
}

TEST(Prepare, AudioSendsGoOnWhileItReadsTheScreen) {
    // Were the lock held while the screen is read, the sound of that time
    // would go out after the first frame, as if recorded with it.
    Fixture fx;
    FakeFrame f(32, 32, 0);
    const std::vector<uint8_t> pcm(400, 0);
    std::future<AudioSend> send;
    bool answered = false;
    // on_map runs while prepare maps the frame; the audio send launched there must return within
    // ten seconds, and it answers NotStarted because no frame has been sent.
    f.on_map = [&] {
        send = std::async(std::launch::async, [&] { return send_recorder_audio(*fx.rec, pcm); });
        answered = send.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    fx.rec->prepare(f);
    ASSERT_TRUE(answered);
    EXPECT_EQ(send.get(), AudioSend::NotStarted);
}

TEST(Preview, EachBetterFrameIsKeptWholeAsTheImagesTakeTurns) {
    Fixture fx({0, 0, 16, 16});
    FakeFrame f(16, 16, 0);
    // After prepare, best_score still holds its starting value, so every frame below must strictly
    // raise it.
    fx.rec->prepare(f);
    float last_score = fx.rec->best_score;
    // Each second a frame with more contrast (stripes six columns wide, as the score samples them).
    for (int second = 0; second < 4; ++second) {
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                // Columns 0 to 5 and 12 to 15 get 125 − 30 × second + y and columns 6 to 11 get
                // 125 + 30 × second + y; at second 3 the values span 35 to 230, within a byte.
                uint8_t v = uint8_t((x / 6 % 2 ? 125 + 30 * second : 125 - 30 * second) + y);
                f.pixel(x, y)[0] = f.pixel(x, y)[1] = f.pixel(x, y)[2] = v;
            }
        ASSERT_TRUE(fx.frame_at(f, int64_t(second) * 10'000'000));
        ASSERT_GT(fx.rec->best_score, last_score) << second;
        last_score = fx.rec->best_score;
        ASSERT_TRUE(fx.rec->preview);
        ASSERT_EQ(fx.rec->preview->rgb.size(), 16u * 16u * 3u);
        // Every red byte must match the new frame, so the kept preview is that frame whole, not
        // mixed with the one before.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(fx.rec->preview->rgb[(y * 16 + x) * 3], f.pixel(x, y)[2]) << second << " " << x << "," << y;
    }
}

TEST(FinishCapture, StopsAudioThenCaptureThenFinishesAndReturnsThePreview) {
    auto log = std::make_shared<fakes::EventLog>();
    FakeEncoderFactory encoders;
    encoders.create_files = false;
    encoders.log = log;
    auto r = create_recorder(encoders, {"x.mp4", std::make_shared<std::atomic<bool>>(false), {0, 0, 16, 16}});
    ASSERT_TRUE(r);
    auto rec = *r;
    FakeFrame f(16, 16, 0);
    ASSERT_TRUE(rec->on_frame(f));

    CaptureSession session;
    // HeldCaptureControl holds the recorder, and reset below drops the test's own reference before
    // finishing.
    session.capture = std::make_unique<fakes::HeldCaptureControl>(rec, Status{}, log);
    session.audio.emplace();
    auto stop = session.audio->stop;
    // The audio thread spins until finish_capture sets its stop flag, so "audio stopped" is logged
    // only after that flag is set.
    session.audio->thread.emplace([stop, log] {
        while (!stop->load()) std::this_thread::yield();
        log->add("audio stopped");
    });
    rec.reset();
    auto out = finish_capture(std::move(session));
    ASSERT_TRUE(out) << to_string(out.error());
    ASSERT_TRUE(out->preview.has_value());
    EXPECT_EQ(out->preview->width, 16u);
    EXPECT_EQ(out->frames_sent, 1u);
    EXPECT_EQ(log->get(), (std::vector<std::string>{"audio stopped", "capture stopped", "encoder finished"}));
}

TEST(FinishCapture, NothingToStop) {
    CaptureSession session;
    auto out = finish_capture(std::move(session));
    ASSERT_FALSE(out);
    EXPECT_EQ(to_string(out.error()), "recording already stopped");
}

TEST(FinishCapture, ACaptureThatEndedStillFinishesWhatWasRecorded) {
    struct Case {
        const char* what;
        Status capture_result;
        bool encoder_fails;
        std::optional<std::string> error;
    } cases[] = {
        {"ran to the end", Status{}, false, std::nullopt},
        {"a frame failed", fail("the frame cannot be mapped"), false, std::nullopt},
        {"the encoder cannot close the file", Status{}, true, "could not finish the video file: the muxer failed"},
        {"both", fail("writing the video file: No space left on device"), true,
         "could not finish the video file: the muxer failed"},
    };
    // Whatever the capture ended with, the encoder is finished, never just released. A capture
    // error alone is not returned; an encoder finish error is, with its prefix, and it wins over
    // the capture's own error.
    for (const auto& c : cases) {
        Fixture fx;
        FakeFrame f(16, 16, 0);
        ASSERT_TRUE(fx.frame_at(f, 0));
        fx.sent().fail_finish = c.encoder_fails;
        auto record = fx.encoders.last();
        CaptureSession session;
        session.capture = std::make_unique<fakes::HeldCaptureControl>(fx.rec, c.capture_result, nullptr);
        fx.rec.reset();
        auto out = finish_capture(std::move(session));
        EXPECT_TRUE(record->finished) << c.what;
        EXPECT_FALSE(record->released_unfinished) << c.what;
        if (c.error) {
            ASSERT_FALSE(out) << c.what;
            EXPECT_EQ(to_string(out.error()), *c.error) << c.what;
        } else {
            ASSERT_TRUE(out) << c.what << ": " << to_string(out.error());
            EXPECT_TRUE(out->preview.has_value()) << c.what;  // the preview of the frame before
            EXPECT_EQ(out->frames_sent, 1u) << c.what;
        }
    }
}

TEST(FrameFailure, IsKeptWithItsTimeAndEndsTheAudio) {
    FakeEncoderFactory encoders;
    encoders.create_files = false;
    // An injected clock set 50 seconds past its epoch; the failure records its reading when
    // on_frame fails.
    MonoInstant clock = MonoInstant{} + std::chrono::seconds(50);
    auto made = create_recorder(
        encoders, {"x.mp4", std::make_shared<std::atomic<bool>>(false), {0, 0, 16, 16}, [&] { return clock; }});
    ASSERT_TRUE(made);
    Recorder& rec = **made;
    FakeFrame f(16, 16, 0);
    f.set_time(0);
    ASSERT_TRUE(rec.on_frame(f));
    std::vector<uint8_t> pcm(16, 1);
    // Audio goes out once a video frame has been sent and no failure is recorded.
    EXPECT_EQ(send_recorder_audio(rec, pcm), AudioSend::Sent);
    EXPECT_FALSE(rec.failure());

    encoders.last()->fail_video = true;
    f.set_time(1'000'000);
    auto failed = rec.on_frame(f);
    ASSERT_FALSE(failed);
    auto failure = rec.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(to_string(failure->error), "the transcoder failed");
    EXPECT_EQ(failure->at, clock);
    // Sound stops with the picture, though the encoder would still take it.
    EXPECT_EQ(send_recorder_audio(rec, pcm), AudioSend::Ended);

    // A later failure does not move the moment the capture ended.
    clock += std::chrono::seconds(3);
    f.fail_map = true;
    f.set_time(2'000'000);
    // The second failure, a map error three seconds later, keeps the first time and message.
    ASSERT_FALSE(rec.on_frame(f));
    EXPECT_EQ(rec.failure()->at, clock - std::chrono::seconds(3));
    EXPECT_EQ(to_string(rec.failure()->error), "the transcoder failed");
}

TEST(FinishCapture, NoFrameMeansNoPreview) {
    Fixture fx;
    CaptureSession session;
    session.capture = std::make_unique<fakes::HeldCaptureControl>(fx.rec, Status{}, nullptr);
    // With no frame sent, finishing still completes the encoder and takes it out of the recorder,
    // returning no preview and a count of 0.
    auto out = finish_capture(std::move(session));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->preview.has_value());
    EXPECT_EQ(out->frames_sent, 0u);
    EXPECT_TRUE(fx.sent().finished);
    EXPECT_FALSE(fx.rec->encoder);
}

TEST(AudioSend, WaitsForVideoAndEndsWithoutEncoder) {
    Fixture fx;
    std::vector<uint8_t> pcm(16, 1);
    EXPECT_EQ(send_recorder_audio(*fx.rec, pcm), AudioSend::NotStarted);
    FakeFrame f(16, 16, 0);
    ASSERT_TRUE(fx.frame_at(f, 0));
    EXPECT_EQ(send_recorder_audio(*fx.rec, pcm), AudioSend::Sent);
    // A failing audio send and a missing encoder both report Ended.
    fx.sent().fail_audio = true;
    EXPECT_EQ(send_recorder_audio(*fx.rec, pcm), AudioSend::Ended);
    fx.rec->encoder.reset();
    EXPECT_EQ(send_recorder_audio(*fx.rec, pcm), AudioSend::Ended);
}

}  // namespace
}  // namespace vantrel
