/*
 * Stops the live threads of a recording and measures its length. stop_audio and
 * stop_recording_threads empty each handle they stop, so explicit calls, move assignments and
 * destructors can all reach one handle without joining twice. recorded_time works from the
 * Recording's clock fields alone.
 */
#include "core/records.h"

#include "platform/capture.h"

namespace vantrel {

void stop_audio(AudioHandle& handle) {
    if (handle.stop) handle.stop->store(true);
    if (handle.thread) {
        // The thread is taken out of the handle before the join, so a second call finds nothing
        // left to join.
        std::thread t = std::move(*handle.thread);
        handle.thread.reset();
        if (t.joinable()) t.join();
    }
}

AudioHandle& AudioHandle::operator=(AudioHandle&& other) noexcept {
    if (this != &other) {
        stop_audio(*this);
        stop = std::move(other.stop);
        thread = std::move(other.thread);
        other.thread.reset();
    }
    return *this;
}

AudioHandle::~AudioHandle() { stop_audio(*this); }

void stop_recording_threads(CaptureSession& session) {
    // Audio first: it sends samples into the encoder through the shared handler.
    if (session.audio) {
        // Moving the handle out and resetting the member empties session.audio before the join, so
        // a later call skips it.
        std::optional<AudioHandle> audio = std::move(session.audio);
        session.audio.reset();
        stop_audio(*audio);
    }
    if (session.capture) {
        std::unique_ptr<CaptureControl> capture = std::move(session.capture);
        (void)capture->stop();
    }
}

CaptureSession::CaptureSession() = default;

CaptureSession::CaptureSession(CaptureSession&& other) noexcept
    : pause_flag(std::move(other.pause_flag)),
      capture(std::move(other.capture)),
      audio(std::move(other.audio)) {
    other.audio.reset();
}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
    if (this != &other) {
        stop_recording_threads(*this);
        pause_flag = std::move(other.pause_flag);
        capture = std::move(other.capture);
        audio = std::move(other.audio);
        other.audio.reset();
    }
    return *this;
}

CaptureSession::~CaptureSession() { stop_recording_threads(*this); }

MonoDuration recorded_time(const Recording& rec, MonoInstant now) {
    // Example: started at 0 s with paused_total 20 s. Unpaused at now 100 s, it gives 80 s; paused
    // since 70 s, it gives 50 s.
    MonoInstant end = rec.pause_start ? *rec.pause_start : now;
    MonoDuration d = end > rec.started ? end - rec.started : MonoDuration::zero();
    return d > rec.paused_total ? d - rec.paused_total : MonoDuration::zero();
}

}  // namespace vantrel
