#pragma once
// The audio thread of a recording: captures the system audio and the
// microphone, mixes them into one 48,000 Hz stereo stream clocked by the
// monotonic clock (not by the devices), converts it to 16-bit PCM and sends
// it to the recording's encoder through the shared Recorder. It follows the
// user's switches every 10 ms; while the recording is paused it produces
// nothing and throws captured audio away.
//
// Everything here runs on the audio thread; the sources are opened, drained
// and closed there only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "platform/audio.h"
#include "recorder/recorder.h"

namespace vantrel {

inline constexpr uint32_t kAudioRate = 48'000;
inline constexpr std::size_t kAudioBytesPerFrame = 8;   // float32 stereo
inline constexpr float kMicGain = 1.4f;
inline constexpr std::size_t kMaxLeadFrames = 9'600;    // 200 ms
inline constexpr std::size_t kTrimLeadFrames = 4'800;   // 100 ms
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
};

using AudioSlot = std::optional<OpenAudioSource>;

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

// Fills out (2n floats) with n frames from the source's queue: a queue that
// ran ahead by more than 9,600 frames is first cut back to 4,800 frames of
// lead; missing frames are silence.
void take_source_frames(OpenAudioSource& src, std::size_t n, std::span<float> out);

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
    // The monotonic clock and the sleep between iterations; tests replace them.
    std::function<MonoInstant()> now = [] { return MonoClock::now(); };
    std::function<void(MonoDuration)> sleep;
};

// The thread body; returns when stop is set, the Recorder has no encoder or
// an audio send fails.
void audio_mix_thread(AudioThreadInputs in);

}  // namespace vantrel
