#pragma once
// The capture handler of a recording. One Recorder per recording, built on
// the capture thread by create_recorder and shared (one lock, `mutex`) by
// the capture thread, the capture control and the audio thread. The capture
// thread handles one frame at a time under the lock; the audio thread takes
// it for each audio send; finish_capture takes it once after both threads
// have stopped.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lib/records.h"
#include "platform/capture.h"
#include "platform/encoder.h"
#include "recorder/preview_frame.h"
#include "util/error.h"

namespace vantrel {

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kFrameDurationTicks = 166'666;  // 60 frames per second, truncated
inline constexpr int64_t kRateGateTicks = 149'999;

// What create_recorder needs from start_recording.
struct RecorderData {
    std::filesystem::path path;  // the temporary MP4
    std::shared_ptr<std::atomic<bool>> pause_flag;
    Region region;
};

class Recorder : public FrameHandler {
public:
    // Locks `mutex` and runs on_captured_frame.
    Status on_frame(CapturedFrame& frame) override;

    std::mutex mutex;
    // Everything below is guarded by mutex, except pause_flag (atomic).
    std::optional<int64_t> last_frame_time;
    int64_t frame_duration = kFrameDurationTicks;
    int64_t paused_ticks = 0;
    bool in_pause = false;
    std::optional<int64_t> last_preview_time;
    std::optional<PreviewFrame> preview;
    float best_score = -3.4028235e38f;
    std::unique_ptr<Encoder> encoder;  // released unfinished with the Recorder
    std::vector<uint8_t> frame_buffer;
    std::shared_ptr<std::atomic<bool>> pause_flag;
    Region region;
};

// clamp(floor(width * height * 720 / 100), 2,000,000, 20,000,000) bit/s.
uint64_t video_bit_rate(uint32_t width, uint32_t height);

// The encoder settings of a recording of the region into path.
EncoderSettings recorder_encoder_settings(const RecorderData& data);

// Creates the encoder (and with it the output file). Fails with "could not
// start the video encoder" and the encoder's error as the cause.
Result<std::shared_ptr<Recorder>> create_recorder(EncoderFactory& factory, const RecorderData& data);

// One frame; the caller holds recorder.mutex. An error ends the capture.
Status on_captured_frame(Recorder& recorder, CapturedFrame& frame);

// The preview score of a mapped region (rows top-down, BGRA, `pitch` bytes
// per row): contrast of the luma of every sixth pixel, weighted by how near
// its mean is to 125.
float preview_score(const uint8_t* data, std::ptrdiff_t pitch, uint32_t width, uint32_t height);

// Outcome of one audio send from the audio thread.
enum class AudioSend {
    Sent,
    NotStarted,  // no video frame accepted yet: the buffer is dropped
    Ended,       // no encoder, or the encoder refused: the audio thread ends
};

// Locks the recorder and sends pcm to its encoder when video has started.
AudioSend send_recorder_audio(Recorder& recorder, std::span<const uint8_t> pcm);

// Ends a capture session for saving: stops the audio thread, then the
// capture, then finishes the encoder, which completes the MP4. Returns the
// preview frame (none when no frame was ever scored), or "recording already
// stopped", "screen capture failed: {}", or "could not finish the video
// file" with the encoder's error as the cause. Blocks while threads stop and
// the encoder drains. The session is consumed either way.
Result<std::optional<PreviewFrame>> finish_capture(CaptureSession session);

}  // namespace vantrel
