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

OpenAudioSource source_with_frames(std::size_t n, float first = 0) {
    OpenAudioSource src;
    for (std::size_t i = 0; i < n; ++i) {
        auto f = float_frames(1, first + float(i), first + float(i));
        src.queue.bytes.insert(src.queue.bytes.end(), f.begin(), f.end());
    }
    return src;
}

// A placed source with the frames first, first + 1, ... (their value is
// their number), its head at position `head`.
OpenAudioSource placed_source(std::size_t n, int64_t head, float first = 0) {
    auto src = source_with_frames(n, first);
    src.head = head;
    return src;
}

TEST(TakeTimelineFrames, UsesEveryFrameAtItsPosition) {
    struct Case {
        const char* name;
        std::size_t queued;
        int64_t head, from;
        std::size_t n;
        std::vector<float> expected;  // the left samples
        int64_t head_after;
        std::size_t left;
    } cases[] = {
        {"in step", 6, 10, 10, 4, {0, 1, 2, 3}, 14, 2},
        {"frames for earlier positions are dropped", 6, 8, 10, 4, {2, 3, 4, 5}, 14, 0},
        {"the source starts later: silence before", 6, 12, 10, 4, {0, 0, 0, 1}, 14, 4},
        {"short: silence after, the next frame follows", 2, 10, 10, 4, {0, 1, 0, 0}, 12, 0},
        {"all earlier: silence, the head stays", 2, 4, 10, 4, {0, 0, 0, 0}, 6, 0},
    };
    for (const auto& c : cases) {
        auto src = placed_source(c.queued, c.head);
        std::vector<float> out(2 * c.n, -1.0f);
        take_timeline_frames(src, c.from, c.n, out);
        std::vector<float> left;
        for (std::size_t i = 0; i < c.n; ++i) left.push_back(out[2 * i]);
        EXPECT_EQ(left, c.expected) << c.name;
        EXPECT_EQ(*src.head, c.head_after) << c.name;
        EXPECT_EQ(std::size_t(src.queued_frames()), c.left) << c.name;
    }
}

TEST(TakeTimelineFrames, AnUnplacedSourceIsSilence) {
    auto src = source_with_frames(10);
    std::vector<float> out(8, -1.0f);
    take_timeline_frames(src, 0, 4, out);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(src.queued_frames(), 10);
}

TEST(TakeTimelineFrames, ACorrectionDropsOrDoublesOneFrameIn500) {
    for (int correction : {-1, 1}) {
        auto src = placed_source(2'000, 0);
        src.correction = correction;
        std::vector<float> out(2 * 1'000);
        take_timeline_frames(src, 0, 1'000, out);
        int steps_of_two = 0, repeats = 0;
        for (std::size_t i = 1; i < 1'000; ++i) {
            float d = out[2 * i] - out[2 * (i - 1)];
            if (d == 2.0f) ++steps_of_two;
            else if (d == 0.0f) ++repeats;
            else ASSERT_EQ(d, 1.0f) << i;
        }
        EXPECT_EQ(correction < 0 ? steps_of_two : repeats, 2) << correction;
        EXPECT_EQ(correction < 0 ? repeats : steps_of_two, 0) << correction;
        EXPECT_EQ(src.queued_frames(), 1'000 + correction * 2) << correction;
        EXPECT_EQ(*src.head, 1'000);
    }
}

TEST(PlaceSource, PlacesOnTheFirstBytesAndAgainAfterAJump) {
    struct Case {
        const char* name;
        std::optional<int64_t> head;
        std::size_t queued;
        int64_t now;
        std::optional<int64_t> head_after;
    } cases[] = {
        {"first bytes: the last frame is now", std::nullopt, 480, 10'000, 9'520},
        {"no bytes yet", std::nullopt, 0, 10'000, std::nullopt},
        {"in step", 9'520, 480, 10'000, 9'520},
        {"200 ms behind: waited for", 0, 480, 10'080, 0},
        {"more than the wait behind: placed again", 0, 480, 600 + kWaitFrames + 480, 600 + kWaitFrames},
        {"far ahead: placed again", 5'000, 480 + std::size_t(kReplaceLeadFrames) + 1, 5'000,
         5'000 - 481 - kReplaceLeadFrames},
    };
    for (const auto& c : cases) {
        auto src = source_with_frames(c.queued);
        src.head = c.head;
        place_source(src, c.now, c.queued > 0);
        EXPECT_EQ(src.head, c.head_after) << c.name;
    }
}

// A source whose clock runs fast or slow against the monotonic one (the
// lead of its deliveries grows or shrinks) gets a correction after a
// window, which ends once the lead is back.
TEST(PlaceSource, ALeadThatDriftsStartsAndEndsACorrection) {
    struct Case {
        int64_t lead;
        int expected;
    } cases[] = {{kAheadFrames + 1, -1}, {kAheadFrames, 0}, {-kBehindFrames - 1, 1}, {-kBehindFrames, 0}};
    for (const auto& c : cases) {
        OpenAudioSource src = source_with_frames(480);
        src.head = 1'000 + c.lead - 480;
        for (int i = 0; i < kLeadWindow; ++i) place_source(src, 1'000, true);
        EXPECT_EQ(src.correction, c.expected) << c.lead;
    }
    OpenAudioSource src = source_with_frames(480);
    src.correction = -1;
    src.head = 1'000 - 480;  // back to no lead
    for (int i = 0; i < kLeadWindow; ++i) place_source(src, 1'000, true);
    EXPECT_EQ(src.correction, 0);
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
        fakes::FakeFrame f(16, 16, std::chrono::duration_cast<std::chrono::nanoseconds>(clock - MonoInstant{}).count() / 100);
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
        in.ready.reset();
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
    // The frame is taken at 510 ms, the thread stops at 1 s.
    EXPECT_NEAR(double(h.pcm().size()), 49 * 960.0, 2.0);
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

// A source whose frames count up (the left sample of frame k is k mod
// 20,000, plus 1, as its 16-bit value), delivered as `deliver` says for each
// iteration; the output's breaks in the count show every frame lost,
// repeated or replaced.
struct Ramp {
    int64_t next = 0;
    std::function<int64_t(int)> deliver;
    std::vector<uint8_t> frames(int64_t n) {
        std::vector<uint8_t> out;
        for (int64_t i = 0; i < n; ++i, ++next) {
            auto f = float_frames(1, (float(next % 20'000) + 1.5f) / 32767.0f, 0.0f);
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    }
};

struct RampBreaks {
    int steps = 0;        // a frame left out or repeated
    int jumps = 0;        // anything else: a lost or misplaced stretch
    int holes = 0;        // runs of silence after the first sound
    int64_t silent = 0;   // frames of silence, but for the end's
    int64_t tail = 0;     // frames of silence at the end: not delivered by then
    int64_t first = -1;   // the first frame's count
    std::vector<std::size_t> at;  // where the breaks are (frames)
};

RampBreaks breaks_of(const std::vector<int16_t>& pcm) {
    RampBreaks b;
    if (pcm.size() >= 2) b.first = pcm[0] - 1;
    int16_t last = 0;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        if (pcm[i] == 0) {
            if (i == 0 || pcm[i - 2] != 0) {
                ++b.holes;
                b.at.push_back(i / 2);
            }
            ++b.silent;
            continue;
        }
        if (last != 0) {
            const int d = (pcm[i] - last + 20'000) % 20'000;
            if (d == 0 || d == 2) ++b.steps;
            else if (d != 1) {
                ++b.jumps;
                b.at.push_back(i / 2);
            }
        }
        last = pcm[i];
    }
    for (std::size_t i = pcm.size(); i >= 2 && pcm[i - 2] == 0; i -= 2) ++b.tail;
    if (b.tail > 0) {
        --b.holes;
        b.silent -= b.tail;
    }
    return b;
}

::testing::AssertionResult described(const RampBreaks& b) {
    std::string where;
    for (auto a : b.at) where += " " + std::to_string(a);
    return ::testing::AssertionSuccess() << "steps " << b.steps << " jumps " << b.jumps << " holes " << b.holes
                                         << " silent " << b.silent << " tail " << b.tail << " at" << where;
}

// The server delivers on its own schedule: in bursts, late, or not at all
// for a while. Every frame it delivers is used in order; silence comes only
// for a source that has had nothing for longer than the wait, and its
// sound then goes on where it is due.
TEST(AudioMixThread, EveryDeliveredFrameIsUsedInOrder) {
    struct Case {
        const char* name;
        std::function<int64_t(int)> deliver;
        int max_jumps;
        int64_t min_silent, max_silent;
    } cases[] = {
        {"every 10 ms", [](int) { return 480; }, 0, 0, 0},
        {"50 ms bursts", [](int i) { return i % 5 == 4 ? 2'400 : 0; }, 0, 0, 0},
        {"uneven", [](int i) { return i % 3 == 1 ? 740 : i % 3 == 2 ? 0 : 700; }, 0, 0, 0},
        {"300 ms late once", [](int i) { return i >= 100 && i < 130 ? 0 : i == 130 ? 480 * 31 : 480; }, 0, 0, 0},
        // 1 s lost by the server: 0.5 s waited for, then silence until the
        // sound comes again, placed where it is due.
        {"1 s lost", [](int i) { return i >= 100 && i < 200 ? 0 : 480; }, 2, 47'000, 49'000},
    };
    for (const auto& c : cases) {
        Harness h;
        h.start_video();
        h.stop_after = 400;
        Ramp ramp;
        h.layer.loopback_feed = [&] { return ramp.frames(c.deliver(h.iteration)); };
        h.run();
        auto pcm = h.pcm();
        EXPECT_NEAR(double(pcm.size()), 4 * 96'000.0, 2.0) << c.name;  // the clock's length
        auto b = breaks_of(pcm);
        EXPECT_EQ(b.steps, 0) << c.name << described(b).message();
        EXPECT_LE(b.jumps, c.max_jumps) << c.name;
        EXPECT_GE(b.silent, c.min_silent) << c.name;
        EXPECT_LE(b.silent, c.max_silent) << c.name << described(b).message();
        EXPECT_LE(b.tail, 2'400) << c.name;
    }
}

// A source's clock 0.1 % fast or slow against the monotonic one: a frame in
// 500 is dropped or doubled while its lead is out of bounds, so the sound
// stays in step with the clock without a jump.
TEST(AudioMixThread, ASourceClockThatDriftsIsBroughtBackGently) {
    for (int drift : {1, -1}) {
        Harness h;
        h.start_video();
        h.stop_after = 6'000;  // 60 s
        Ramp ramp;
        // 480.48 or 479.52 frames every 10 ms.
        h.layer.loopback_feed = [&] {
            int64_t total = int64_t(h.iteration) * (48'000 + 48 * drift) / 100;
            return ramp.frames(total - ramp.next);
        };
        h.run();
        auto pcm = h.pcm();
        EXPECT_NEAR(double(pcm.size()), 60 * 96'000.0, 2.0) << drift;
        auto b = breaks_of(pcm);
        EXPECT_EQ(b.jumps, 0) << drift << described(b).message();
        EXPECT_LE(b.tail, kBehindFrames) << drift;
        EXPECT_LE(b.silent, 1) << drift << described(b).message();
        // Without the correction the sound would be 60 ms off at the end:
        // the last frame's count against the count due at its time.
        std::size_t last = pcm.size() - 2;
        while (last > 0 && pcm[last] == 0) last -= 2;
        const double due = double(last / 2) * (48'000 + 48 * drift) / 48'000;
        const int64_t off = (int64_t(due) % 20'000 - (pcm[last] - 1) + 30'000) % 20'000 - 10'000;
        EXPECT_LE(std::abs(off), kBehindFrames) << drift;
        EXPECT_GT(b.steps, 10) << drift;
    }
}

// Sources opened ahead of the thread and the first frame capture from
// before it: the clip's first frame has the sound of the moment it was
// captured, also when the source reports that its frames come late or
// ahead of their time.
TEST(AudioMixThread, SoundOpenedAheadIsHeardFromTheFirstFrame) {
    for (int delay_ms : {0, 20, -10}) {
        Harness h;
        h.in.origin = h.clock;
        h.clock += std::chrono::milliseconds(40);
        h.start_video();  // at 40 ms
        h.clock += std::chrono::milliseconds(50);
        h.layer.delay = std::chrono::milliseconds(delay_ms);
        auto opened = h.layer.open_source(true, std::nullopt);
        ASSERT_TRUE(opened);
        h.in.ready = std::make_shared<AudioSources>();
        h.in.ready->system.emplace();
        h.in.ready->system->source = std::move(*opened);
        h.stop_after = 20;
        Ramp ramp;
        // The first drain, at 100 ms, has the 100 ms since the origin.
        h.layer.loopback_feed = [&] { return ramp.frames(h.iteration == 1 ? 4'800 : 480); };
        h.run();
        EXPECT_EQ(h.layer.opened().size(), 1u);
        auto pcm = h.pcm();
        auto b = breaks_of(pcm);
        // The frame of 40 ms; with a delay, the source's frames are older
        // than their arrival: the one of 40 ms is a later one (an earlier
        // one for sound delivered ahead of playing).
        EXPECT_EQ(b.first, 1'920 + 48 * delay_ms) << delay_ms;
        EXPECT_EQ(b.steps + b.jumps + b.silent, 0) << delay_ms << described(b).message();
        EXPECT_NEAR(double(pcm.size()), (290 - 40) * 96.0, 2.0) << delay_ms;
    }
}

// A pause: the sound up to it, then the sound from the resume, one splice;
// what was captured meanwhile is thrown away.
TEST(AudioMixThread, APauseLeavesOneSplice) {
    for (int64_t burst : {480, 2'400}) {
        Harness h;
        h.start_video();
        h.stop_after = 300;
        Ramp ramp;
        h.layer.loopback_feed = [&] {
            int64_t total = int64_t(h.iteration + 1) * 480 / burst * burst;
            return ramp.frames(total - ramp.next);
        };
        h.script = [&](int i) {
            if (i == 100) h.in.pause_flag->store(true);
            if (i == 200) h.in.pause_flag->store(false);
        };
        h.run();
        auto pcm = h.pcm();
        EXPECT_NEAR(double(pcm.size()), 2 * 96'000.0, 2.0 + 4.0 * double(burst)) << burst;
        auto b = breaks_of(pcm);
        EXPECT_EQ(b.steps, 0) << burst << described(b).message();
        EXPECT_EQ(b.jumps, 1) << burst;
        EXPECT_LE(b.silent, burst) << burst;
    }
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
        h.layer.loopback_feed = [] { return float_frames(480, 0.25f, 0.25f); };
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
