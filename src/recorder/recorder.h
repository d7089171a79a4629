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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/records.h"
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
    // The clock of the recording's times (AppState's monotonic clock).
    std::function<MonoInstant()> now = [] { return MonoClock::now(); };
};

// Why and when a recording's capture ended by itself: a frame failed (the
// encoder refused it, the display could not be read), which ends the capture.
struct CaptureFailure {
    Error error;
    MonoInstant at{};
};

class Recorder : public FrameHandler {
public:
    // Locks `mutex` and runs on_captured_frame; a failure is also kept in
    // `failure` (the capture ends with it).
    Status on_frame(CapturedFrame& frame) override;
    // Runs prepare_recorder.
    void prepare(CapturedFrame& frame) override;

    // The failure that ended the capture, if any. Never waits for a frame in
    // progress: the main thread asks every time the toolbar polls.
    std::optional<CaptureFailure> failure() const;

    std::mutex mutex;
    // Everything below is guarded by mutex, except pause_flag (atomic).
    std::optional<int64_t> last_frame_time;
    std::optional<int64_t> first_frame_time;  // the capture time of the first frame sent
    int64_t frame_duration = kFrameDurationTicks;
    int64_t paused_ticks = 0;
    bool in_pause = false;
    std::optional<int64_t> last_preview_time;
    std::optional<PreviewFrame> preview;
    // Images of the region's size that the next better frame is copied
    // into (the one it replaces goes back here), so that the copy does not
    // take fresh memory on the capture thread.
    std::vector<PreviewFrame> spare_previews;
    float best_score = -3.4028235e38f;
    std::unique_ptr<Encoder> encoder;  // released unfinished with the Recorder
    uint64_t frames_sent = 0;          // video frames the encoder took
    std::vector<uint8_t> frame_buffer;
    std::shared_ptr<std::atomic<bool>> pause_flag;
    Region region;
    std::function<MonoInstant()> now;
    // True once a frame failed: the audio thread then ends too, so sound and
    // picture stop together.
    bool capture_failed = false;

private:
    mutable std::mutex failure_mutex_;  // taken after `mutex`, never before it
    std::optional<CaptureFailure> failure_;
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

// Before the first frame, on the capture thread. Makes and writes the
// frame buffer and one spare preview image, and reads the region of
// `frame` once into the frame buffer, so that every page the frames use
// has been touched (the first touch of a page is what costs, on both sides
// of the display's shared memory). Takes recorder.mutex only to hand them
// over, so the audio thread never waits for it. Records nothing: the frame
// is neither scored nor sent.
void prepare_recorder(Recorder& recorder, CapturedFrame& frame);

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

// What the audio thread asks of the recorder every iteration: the capture
// time (100-ns ticks of the monotonic clock) of the first video frame the
// encoder took, once there is one, and whether sending has ended (no
// encoder, or the capture failed). Locks the recorder.
struct RecorderProgress {
    std::optional<int64_t> first_frame_time;
    bool ended = false;
};
RecorderProgress recorder_progress(Recorder& recorder);

// Locks the recorder and sends pcm to its encoder when video has started.
AudioSend send_recorder_audio(Recorder& recorder, std::span<const uint8_t> pcm);

// What a finished capture leaves besides the MP4.
struct FinishedCapture {
    std::optional<PreviewFrame> preview;  // none when no frame was ever scored
    uint64_t frames_sent = 0;             // 0: the file holds no picture
};

// Ends a capture session for saving: stops the audio thread, then the
// capture, then finishes the encoder, which completes the MP4. Returns the
// preview frame and how many frames the file holds, or "recording already
// stopped", or "could not finish the video file" with the encoder's error as
// the cause. A capture that ended by itself (see CaptureFailure) still has
// its encoder finished, so what was recorded up to then is kept; only when
// that fails too is the result an error. Blocks while threads stop and the
// encoder drains. The session is consumed either way.
Result<FinishedCapture> finish_capture(CaptureSession session);

// The failure that ended the held recording's capture, or none while it
// runs. Any thread; the caller holds current_recording.
std::optional<CaptureFailure> capture_failure(const Recording& rec);

// The recorded time of a recording (pauses excluded) up to now, or up to
// the moment its capture failed.
MonoDuration recording_length(const Recording& rec, MonoInstant now);

}  // namespace vantrel
