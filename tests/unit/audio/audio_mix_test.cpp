// The audio thread body on a fake clock: mixing and conversion, trimming,
// silence padding, pauses and following the switches.

#include "audio/audio_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_capture.h"
#include "tests/fakes/fake_encoder.h"

namespace vantrel {
namespace {

using fakes::float_frames;

std::vector<int16_t> as_pcm(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    return out;
}

TEST(ConvertToPcm16, ClampsAndTruncates) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {0.8f + 0.5f * kMicGain, 32767},
        {1.0f, 32767},
        {-2.0f, -32767},
        {-1.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        float s = c.in;
        convert_to_pcm16({&s, 1}, out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(as_pcm(out)[0], c.out) << c.in;
    }
}

OpenAudioSource source_with_frames(std::size_t n) {
    OpenAudioSource src;
    for (std::size_t i = 0; i < n; ++i) {
        auto f = float_frames(1, float(i), float(i));
        src.queue.bytes.insert(src.queue.bytes.end(), f.begin(), f.end());
    }
    return src;
}

TEST(TakeSourceFrames, TrimsALeadBeyond9600FramesTo4800) {
    struct Case {
        std::size_t queued, n, first_read, left;
    } cases[] = {
        {20'000, 480, 14'720, 4'800},
        {10'080, 480, 0, 9'600},
        {10'081, 480, 4'801, 4'800},
        {480, 480, 0, 0},
    };
    for (const auto& c : cases) {
        auto src = source_with_frames(c.queued);
        std::vector<float> out(2 * c.n);
        take_source_frames(src, c.n, out);
        EXPECT_EQ(out[0], float(c.first_read)) << c.queued;
        EXPECT_EQ(out[2 * c.n - 1], float(c.first_read + c.n - 1)) << c.queued;
        EXPECT_EQ(src.queue.size() / 8, c.left) << c.queued;
    }
}

TEST(TakeSourceFrames, ShortSourceEndsInSilence) {
    auto src = source_with_frames(100);
    std::vector<float> out(960, -1.0f);
    take_source_frames(src, 480, out);
    EXPECT_EQ(out[199], 99.0f);
    for (std::size_t i = 200; i < 960; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(src.queue.size(), 0u);
}

// Runs audio_mix_thread on the calling thread with a clock that advances by
// exactly the requested sleep; `script` runs at each sleep with the
// iteration number and may change the switches or stop the thread.
struct Harness {
    fakes::FakeAudioLayer layer;
    fakes::FakeEncoderFactory encoders;
    std::shared_ptr<Recorder> rec;
    AudioThreadInputs in;
    MonoInstant clock{};
    int iteration = 0;
    int stop_after = 100;
    std::function<void(int)> script;

    Harness() {
        encoders.create_files = false;
        rec = *create_recorder(encoders, {"x.mp4", std::make_shared<std::atomic<bool>>(false), {0, 0, 16, 16}});
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.system_audio = std::make_shared<std::atomic<bool>>(true);
        in.mic = std::make_shared<std::atomic<bool>>(false);
        in.mic_device = std::make_shared<Locked<std::optional<std::string>>>();
        in.pause_flag = std::make_shared<std::atomic<bool>>(false);
        in.recorder = rec;
        in.layer = &layer;
    }
    void start_video() {
        fakes::FakeFrame f(16, 16, 0);
        ASSERT_TRUE(rec->on_frame(f));
    }
    void run() {
        in.now = [this] { return clock; };
        in.sleep = [this](MonoDuration d) {
            clock += d;
            if (script) script(iteration);
            ++iteration;
            if (iteration == stop_after) in.stop->store(true);
        };
        audio_mix_thread(in);
    }
    std::vector<int16_t> pcm() {
        auto r = encoders.last();
        std::lock_guard lock(r->mutex);
        return as_pcm(r->audio);
    }
};

TEST(AudioMixThread, SystemAloneMicAloneAndBoth) {
    struct Case {
        const char* name;
        bool system, mic;
        float sys_value, mic_value;
        int16_t expected;
    } cases[] = {
        {"system", true, false, 0.25f, 0.9f, int16_t(std::trunc(0.25f * 32767.0f))},
        {"mic", false, true, 0.25f, 0.5f, int16_t(std::trunc((0.5f * kMicGain) * 32767.0f))},
        {"mic clamped", false, true, 0.25f, 0.9f, 32767},
        {"both", true, true, 0.8f, 0.5f, 32767},
        {"neither", false, false, 0.8f, 0.5f, 0},
    };
    for (const auto& c : cases) {
        Harness h;
        h.start_video();
        h.in.system_audio->store(c.system);
        h.in.mic->store(c.mic);
        h.layer.loopback_feed = [&] { return float_frames(480, c.sys_value, -c.sys_value); };
        h.layer.mic_feed = [&] { return float_frames(480, c.mic_value, -c.mic_value); };
        h.run();
        auto pcm = h.pcm();
        // 100 iterations of 10 ms: one second at 48 kHz, stereo.
        EXPECT_NEAR(double(pcm.size()), 96'000.0, 2.0) << c.name;
        for (std::size_t i = 0; i < pcm.size(); i += 2) {
            ASSERT_EQ(pcm[i], c.expected) << c.name << " at " << i;
            ASSERT_EQ(pcm[i + 1], int16_t(-c.expected)) << c.name << " at " << i;
        }
    }
}

TEST(AudioMixThread, NothingIsSentBeforeTheFirstVideoFrame) {
    Harness h;
    h.layer.loopback_feed = [] { return float_frames(480, 0.5f, 0.5f); };
    h.script = [&](int i) {
        if (i == 50) h.start_video();
    };
    h.run();
    // Iterations 50..99 come after the first frame.
    EXPECT_NEAR(double(h.pcm().size()), 50 * 960.0, 2.0);
}

TEST(AudioMixThread, TwoSecondPauseProducesNothingAndDiscardsTheCapture) {
    Harness h;
    h.start_video();
    h.stop_after = 300;
    h.layer.loopback_feed = [&] { return float_frames(480, h.in.pause_flag->load() ? 0.5f : 0.25f, 0.0f); };
    h.script = [&](int i) {
        if (i == 50) h.in.pause_flag->store(true);
        if (i == 250) h.in.pause_flag->store(false);
    };
    h.run();
    auto pcm = h.pcm();
    EXPECT_NEAR(double(pcm.size()), 100 * 960.0, 2.0);
    const int16_t quarter = int16_t(std::trunc(0.25f * 32767.0f));
    for (std::size_t i = 0; i < pcm.size(); i += 2) ASSERT_EQ(pcm[i], quarter) << i;
}

TEST(AudioMixThread, SwitchingTheMicrophoneReopensOnlyThatSource) {
    Harness h;
    h.start_video();
    h.stop_after = 30;
    h.in.mic->store(true);
    h.script = [&](int i) {
        if (i == 10) h.in.mic_device->set("usb-mic");
        if (i == 20) h.in.mic_device->set("usb-mic");  // the same: stays open
    };
    h.run();
    auto opens = h.layer.opened();
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_TRUE(opens[0].loopback);
    EXPECT_FALSE(opens[1].loopback);
    EXPECT_FALSE(opens[1].device_id);
    EXPECT_FALSE(opens[2].loopback);
    EXPECT_EQ(opens[2].device_id, "usb-mic");
}

TEST(AudioMixThread, SystemAudioOffAndOnReopensTheLoopback) {
    Harness h;
    h.start_video();
    h.stop_after = 30;
    h.script = [&](int i) {
        if (i == 10) h.in.system_audio->store(false);
        if (i == 20) h.in.system_audio->store(true);
    };
    h.run();
    auto opens = h.layer.opened();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_TRUE(opens[0].loopback && opens[1].loopback);
    std::lock_guard lock(h.layer.mutex);
    EXPECT_EQ(h.layer.closes, 2);  // closed at the switch and at the end
}

TEST(AudioMixThread, AMissingMicrophoneIsRetriedEveryIterationInSilence) {
    Harness h;
    h.start_video();
    h.stop_after = 20;
    h.in.system_audio->store(false);
    h.in.mic->store(true);
    h.layer.refuse_mic = true;
    h.run();
    EXPECT_EQ(h.layer.opened().size(), 20u);
    auto pcm = h.pcm();
    EXPECT_FALSE(pcm.empty());
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
}

// The sound server goes away at 1 s and is back at 9 s: the ended sources
// are opened again at once, then after 100, 200, 400, 800, 1600 ms and
// every 2 s, and the sound comes back with the first open after the
// restart. The fake's sources tell their end without a drain.
TEST(AudioMixThread, AStreamThatEndedIsOpenedAgainWithABackoffUpToEvery2s) {
    Harness h;
    h.start_video();
    h.stop_after = 1100;  // 11 s
    h.in.mic->store(true);
    h.layer.now = [&] { return h.clock; };
    h.layer.loopback_feed = [&] { return float_frames(480, 0.25f, 0.25f); };
    h.layer.mic_feed = [&] { return float_frames(480, 0.0f, 0.0f); };
    h.script = [&](int i) {
        if (i == 100) h.layer.stop_server();
        if (i == 900) h.layer.start_server();
    };
    h.run();

    const MonoInstant start{};
    auto ms_of = [&](const fakes::FakeAudioOpen& o) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(o.at - start).count();
    };
    for (bool loopback : {true, false}) {
        std::vector<long> at;
        for (const auto& o : h.layer.opened())
            if (o.loopback == loopback) at.push_back(long(ms_of(o)));
        // The first open, then the attempts after the end, up to the one
        // that opens.
        std::vector<long> expected{10, 1010, 1110, 1310, 1710, 2510, 4110, 6110, 8110, 10110};
        EXPECT_EQ(at, expected) << loopback;
    }
    auto pcm = h.pcm();
    const int16_t quarter = int16_t(std::trunc(0.25f * 32767.0f));
    auto at_second = [&](double s) { return pcm.at(std::size_t(s * 48'000) * 2); };
    EXPECT_EQ(at_second(0.5), quarter);
    EXPECT_EQ(at_second(5.0), 0);  // the server is away: silence
    EXPECT_EQ(at_second(10.5), quarter);
    EXPECT_NEAR(double(pcm.size()), 11 * 96'000.0, 2.0);  // the clock kept the length
}

// While an ended source waits for its next attempt, what the user does
// opens at once: the switch turned off and on, another microphone chosen.
TEST(AudioMixThread, TheUsersChoiceAfterAnEndOpensAtOnce) {
    struct Case {
        const char* name;
        bool loopback;
        std::function<void(AudioThreadInputs&, int)> act;
    } cases[] = {
        {"system audio off and on", true,
         [](AudioThreadInputs& in, int i) {
             if (i == 16) in.system_audio->store(false);
             if (i == 17) in.system_audio->store(true);
         }},
        {"another microphone", false,
         [](AudioThreadInputs& in, int i) {
             if (i == 17) in.mic_device->set("usb-mic");
         }},
    };
    for (const auto& c : cases) {
        Harness h;
        h.start_video();
        h.stop_after = 200;
        h.in.system_audio->store(c.loopback);
        h.in.mic->store(!c.loopback);
        h.layer.now = [&] { return h.clock; };
        h.script = [&](int i) {
            if (i == 10) h.layer.stop_server();
            if (i == 15) h.layer.start_server();
            c.act(h.in, i);
        };
        h.run();
        auto opens = h.layer.opened();
        // The first, the one at the end (refused), and the one the user
        // asked for, before the 100 ms wait is over.
        ASSERT_EQ(opens.size(), 3u) << c.name;
        EXPECT_FALSE(opens[1].opened) << c.name;
        EXPECT_TRUE(opens[2].opened) << c.name;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(opens[2].at - MonoInstant{}).count(), 180)
            << c.name;
    }
}

TEST(AudioMixThread, EndsWhenTheEncoderRefusesOrIsGone) {
    for (bool remove_encoder : {false, true}) {
        Harness h;
        h.start_video();
        h.stop_after = 1000;
        h.script = [&](int i) {
            if (i != 5) return;
            if (remove_encoder) {
                std::lock_guard lock(h.rec->mutex);
                h.rec->encoder.reset();
            } else {
                std::lock_guard lock(h.encoders.last()->mutex);
                h.encoders.last()->fail_audio = true;
            }
        };
        h.run();
        EXPECT_EQ(h.iteration, 6) << remove_encoder;
        EXPECT_FALSE(h.in.stop->load());
    }
}

TEST(AudioMixThread, WithoutAnAudioLayerTheSoundIsSilence) {
    Harness h;
    h.start_video();
    h.in.layer = nullptr;
    h.run();
    auto pcm = h.pcm();
    EXPECT_NEAR(double(pcm.size()), 96'000.0, 2.0);
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
}

TEST(AudioMixThread, StopBeforeTheFirstIterationEndsAtOnce) {
    Harness h;
    h.in.stop->store(true);
    h.run();
    EXPECT_EQ(h.iteration, 0);
    EXPECT_TRUE(h.layer.opened().empty());
}

}  // namespace
}  // namespace vantrel
