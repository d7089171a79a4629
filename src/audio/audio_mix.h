#pragma once
// The audio thread of a recording: captures the system audio and the
// microphone, mixes them into one 48,000 Hz stereo stream clocked by the
// monotonic clock (not by the devices), converts it to 16-bit PCM and sends
// it to the recording's encoder through the shared Recorder. It follows the
// user's switches every 10 ms; while the recording is paused it produces
// nothing and throws captured audio away.
//
// The mix is made on a timeline: position p is the frame p / 48,000 s of
// active (unpaused) time after the timeline's origin. A source is placed on
// it when its first bytes come (its last frame is taken to be the sound of
// that moment, less the delay the source reports); from then on every
// frame it delivers is used, in order, at the position that follows the
// one before. A sound server delivers on its own schedule, so the mix
// waits for a source that is behind, up to kWaitFrames; only a source that
// has nothing for that long gets silence.
// A source whose clock runs away from the monotonic one is brought back a
// frame in kCorrectionSpacing at a time; a jump too large for that (the
// server lost or held back a lot) places the source again.
//
// The sources are used by one thread at a time: opened ahead by
// open_audio_sources (on any thread), then drained and closed on the audio
// thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "platform/audio.h"
#include "recorder/recorder.h"

namespace vantrel {

inline constexpr uint32_t kAudioRate = 48'000;
inline constexpr std::size_t kAudioBytesPerFrame = 8;   // float32 stereo
inline constexpr float kMicGain = 1.4f;
// How long the mix waits for a source that is behind: 500 ms.
inline constexpr int64_t kWaitFrames = 24'000;
// A source ahead of the clock by more than this, or behind it by more than
// kWaitFrames, when it delivers is placed again (100 ms).
inline constexpr int64_t kReplaceLeadFrames = 4'800;
// The lead (the position after a source's last delivered frame, less the
// clock's) is judged over windows of this many iterations (1 s) by its
// largest value: above kAheadFrames a frame is dropped every
// kCorrectionSpacing frames until it is back to 0; below -kBehindFrames one
// is doubled until it is back above -kBehindFrames / 2.
inline constexpr int kLeadWindow = 100;
inline constexpr int64_t kAheadFrames = 480;      // 10 ms
inline constexpr int64_t kBehindFrames = 960;     // 20 ms
inline constexpr int64_t kCorrectionSpacing = 500;
// A source whose stream ended is opened again at once, then after waits
// that double from the first to the longest.
inline constexpr MonoDuration kReopenFirstWait = std::chrono::milliseconds(100);
inline constexpr MonoDuration kReopenLongestWait = std::chrono::seconds(2);

// Captured bytes not yet mixed, first in first out.
struct ByteQueue {
    std::vector<uint8_t> bytes;
    std::size_t head = 0;  // bytes before head are consumed

    std::size_t size() const { return bytes.size() - head; }
    void clear() {
        bytes.clear();
        head = 0;
    }
    void drop_front(std::size_t n);
    // Moves the unread bytes to the front once the consumed part is large.
    void compact();
};

// One open source of the audio thread.
struct OpenAudioSource {
    std::unique_ptr<AudioSource> source;
    std::size_t bytes_per_frame = kAudioBytesPerFrame;
    std::optional<std::string> device_id;  // none for loopback and the default microphone
    ByteQueue queue;
    // The timeline position of the queue's first frame; none until the
    // source is placed (its first bytes).
    std::optional<int64_t> head;
    // The clock correction under way: -1 drops, +1 doubles a frame every
    // kCorrectionSpacing frames; `spacing` counts down to the next one.
    int correction = 0;
    int64_t spacing = kCorrectionSpacing;
    // The largest lead seen in the current window, and its iterations so far.
    std::optional<int64_t> window_lead;
    int window_iterations = 0;

    int64_t queued_frames() const { return int64_t(queue.size() / kAudioBytesPerFrame); }
};

using AudioSlot = std::optional<OpenAudioSource>;

// The two sources of a recording.
struct AudioSources {
    AudioSlot system;
    AudioSlot microphone;
};

// Connects to the sound server and opens the sources the switches ask for
// (blocking, a few milliseconds to a few seconds), so that they capture
// from now on; the audio thread takes them over. A source that cannot be
// opened is left out (the thread tries it again).
AudioSources open_audio_sources(AudioLayer& layer, bool system_audio, bool mic,
                                const std::optional<std::string>& mic_device);

// open_audio_sources on a thread of its own, started at construction;
// wait() joins it (the destructor too) and take() hands the sources over.
// Started beside the capture's own readying, so that the sound of the first
// frame is captured.
class AudioOpening {
public:
    AudioOpening(AudioLayer& layer, bool system_audio, bool mic, std::optional<std::string> mic_device);
    ~AudioOpening();
    AudioOpening(const AudioOpening&) = delete;
    AudioOpening& operator=(const AudioOpening&) = delete;
    // Any thread; returns once the opening is over.
    void wait();
    // After wait(): the opened sources, once.
    AudioSources take();

private:
    std::mutex mutex_;
    std::thread thread_;
    AudioSources sources_;
};

// Keeps, closes or opens the source of a slot for the switch and the id. A
// source that cannot be opened leaves the slot empty; nothing is reported.
void open_audio_source(AudioSlot& slot, AudioLayer& layer, bool enabled, bool loopback,
                       const std::optional<std::string>& device_id);

// The reopening of a slot whose stream ended (the sound server restarted,
// the device went away). Pending until a source opens again, the switch is
// turned off or, for the microphone, another one is chosen; meanwhile the
// attempts wait kReopenFirstWait, doubled each time up to
// kReopenLongestWait. A source that could not be opened without having
// ended is tried every iteration, as before.
struct AudioReopen {
    bool pending = false;
    std::optional<std::string> device_id;  // of the source that ended
    MonoInstant not_before{};
    MonoDuration wait{};
};

// open_audio_source for one iteration, with the reopening of an ended stream.
void follow_audio_switch(AudioSlot& slot, AudioReopen& reopen, AudioLayer& layer, bool enabled, bool loopback,
                         const std::optional<std::string>& device_id, MonoInstant now);

// Places an unplaced source whose queue holds frames so that its last frame
// is at position `now`; for a placed one that delivered since the last
// call, judges its lead against `now` (placing it again after a jump, and
// starting or ending a clock correction).
void place_source(OpenAudioSource& src, int64_t now, bool delivered);

// The position up to which the source's frames are known: its head plus
// what it has queued; none while it is not placed.
std::optional<int64_t> source_end(const OpenAudioSource& src);

// Fills out (2n floats) with the source's frames for the positions from,
// from + 1, ..., from + n - 1: frames queued for earlier positions are
// dropped, positions the source has nothing for are silence, and the clock
// correction under way drops or doubles a frame.
void take_timeline_frames(OpenAudioSource& src, int64_t from, std::size_t n, std::span<float> out);

// trunc(clamp(s, -1, 1) * 32767) as little-endian 16-bit, NaN as 0.
void convert_to_pcm16(std::span<const float> mix, std::vector<uint8_t>& out);

struct AudioThreadInputs {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> system_audio;
    std::shared_ptr<std::atomic<bool>> mic;
    std::shared_ptr<Locked<std::optional<std::string>>> mic_device;
    std::shared_ptr<std::atomic<bool>> pause_flag;
    std::shared_ptr<Recorder> recorder;
    AudioLayer* layer = nullptr;  // none: no source opens, the sound is silence
    // Sources opened ahead (open_audio_sources), taken over by the thread.
    std::shared_ptr<AudioSources> ready;
    // The timeline's origin; none: the thread's start.
    std::optional<MonoInstant> origin;
    // The monotonic clock and the sleep between iterations; tests replace them.
    std::function<MonoInstant()> now = [] { return MonoClock::now(); };
    std::function<void(MonoDuration)> sleep;
};

// The thread body; returns when stop is set (after sending the sound up to
// that moment), the Recorder has no encoder or an audio send fails. The
// first frame it sends is the one of the first video frame's capture time.
void audio_mix_thread(AudioThreadInputs in);

}  // namespace vantrel
