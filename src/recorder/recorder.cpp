#include "recorder/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

namespace vantrel {

uint64_t video_bit_rate(uint32_t width, uint32_t height) {
    uint64_t raw = uint64_t{width} * uint64_t{height} * 720 / 100;
    return std::clamp<uint64_t>(raw, 2'000'000, 20'000'000);
}

EncoderSettings recorder_encoder_settings(const RecorderData& data) {
    EncoderSettings s;
    s.path = data.path;
    s.width = data.region.width;
    s.height = data.region.height;
    s.video_bit_rate = video_bit_rate(data.region.width, data.region.height);
    s.frame_rate = 60;
    s.audio_bit_rate = 160'000;
    s.audio_sample_rate = 48'000;
    s.audio_channels = 2;
    return s;
}

Result<std::shared_ptr<Recorder>> create_recorder(EncoderFactory& factory, const RecorderData& data) {
    auto encoder = factory.create_encoder(recorder_encoder_settings(data));
    if (!encoder) return fail("could not start the video encoder", encoder.error());
    auto rec = std::make_shared<Recorder>();
    rec->encoder = std::move(*encoder);
    rec->pause_flag = data.pause_flag;
    rec->region = data.region;
    rec->now = data.now;
    return rec;
}

Status Recorder::on_frame(CapturedFrame& frame) {
    std::lock_guard lock(mutex);
    Status s;
    try {
        s = on_captured_frame(*this, frame);
    } catch (const std::exception& e) {  // out of memory for a frame, above all
        s = fail(std::string("the frame handler failed: ") + e.what());
    }
    if (!s) {
        capture_failed = true;
        std::lock_guard failure_lock(failure_mutex_);
        if (!failure_) failure_ = CaptureFailure{s.error(), now ? now() : MonoClock::now()};
    }
    return s;
}

void Recorder::prepare(CapturedFrame& frame) {
    try {
        prepare_recorder(*this, frame);
    } catch (const std::exception&) {  // out of memory: the first frame tells
    }
}

std::optional<CaptureFailure> Recorder::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

float preview_score(const uint8_t* data, std::ptrdiff_t pitch, uint32_t width, uint32_t height) {
    double n = 0, s1 = 0, s2 = 0;
    for (uint32_t r = 0; r < height; r += 6) {
        const uint8_t* row = data + pitch * std::ptrdiff_t(r);
        for (uint32_t c = 0; c < width; c += 6) {
            const uint8_t* px = row + 4 * std::size_t(c);
            double y = 0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2];
            n += 1;
            s1 += y;
            s2 += y * y;
        }
    }
    if (n == 0) return 0.0f;
    double m = s1 / n;
    double v = std::max(s2 / n - m * m, 0.0);
    double score = (1.0 - std::min(std::abs(m - 125.0) / 160.0, 1.0) + 0.35) * std::sqrt(v);
    return static_cast<float>(score);
}

namespace {

void sized(PreviewFrame& p, uint32_t w, uint32_t h) {
    p.width = w;
    p.height = h;
    p.rgb.resize(std::size_t(w) * h * 3);
}

// The mapped region as an RGB image, written into the storage of a spare one.
PreviewFrame preview_from(Recorder& rec, const MappedRegion& map, uint32_t w, uint32_t h) {
    PreviewFrame p;
    if (!rec.spare_previews.empty()) {
        p = std::move(rec.spare_previews.back());
        rec.spare_previews.pop_back();
    }
    sized(p, w, h);
    uint8_t* out = p.rgb.data();
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* row = map.data + map.pitch * std::ptrdiff_t(r);
        for (uint32_t c = 0; c < w; ++c) {
            const uint8_t* px = row + 4 * std::size_t(c);
            *out++ = px[2];
            *out++ = px[1];
            *out++ = px[0];
        }
    }
    return p;
}

// The region, bottom-up, into the frame buffer (the encoder takes
// bottom-up rows).
void copy_bottom_up(std::vector<uint8_t>& out, const MappedRegion& map, uint32_t w, uint32_t h) {
    const std::size_t row_bytes = std::size_t(w) * 4;
    out.resize(row_bytes * h);
    for (uint32_t i = 0; i < h; ++i) {
        std::memcpy(out.data() + row_bytes * i, map.data + map.pitch * std::ptrdiff_t(h - 1 - i), row_bytes);
    }
}

}  // namespace

void prepare_recorder(Recorder& rec, CapturedFrame& frame) {
    Region region;
    {
        std::lock_guard lock(rec.mutex);
        region = rec.region;
    }
    const uint32_t x = region.x, y = region.y, w = region.width, h = region.height;
    if (w == 0 || h == 0) return;
    // Made and touched without the lock, which the audio thread takes for
    // every send: holding it this long would leave the sound of these
    // moments to be sent after the first frame, as if recorded with it.
    std::vector<uint8_t> buffer(std::size_t(w) * 4 * h);
    PreviewFrame spare;
    sized(spare, w, h);
    if (uint64_t{x} + w <= frame.width() && uint64_t{y} + h <= frame.height()) {
        auto mapped = frame.map_region(x, y, w, h);
        if (mapped && *mapped) copy_bottom_up(buffer, **mapped, w, h);
    }
    std::lock_guard lock(rec.mutex);
    if (rec.frame_buffer.empty()) rec.frame_buffer = std::move(buffer);
    if (rec.spare_previews.empty()) rec.spare_previews.push_back(std::move(spare));
}

Status on_captured_frame(Recorder& rec, CapturedFrame& frame) {
    const uint32_t x = rec.region.x, y = rec.region.y;
    const uint32_t w = rec.region.width, h = rec.region.height;

    if (rec.pause_flag && rec.pause_flag->load()) {
        rec.in_pause = true;
        return {};
    }
    if (!rec.encoder) return {};
    // 64-bit sums: a region near the top of the 32-bit range must not wrap.
    if (uint64_t{x} + w > frame.width() || uint64_t{y} + h > frame.height()) return {};

    auto time = frame.time_ticks();
    if (!time) return std::unexpected(time.error());
    const int64_t t = *time;

    if (rec.last_frame_time && t - *rec.last_frame_time < kRateGateTicks) return {};

    int64_t paused_ticks = rec.paused_ticks;
    if (rec.in_pause && rec.last_frame_time) {
        paused_ticks += std::max<int64_t>(t - (*rec.last_frame_time + rec.frame_duration), 0);
    }
    if (w == 0 || h == 0) return fail("invalid frame size: the recorded region is empty");

    auto mapped = frame.map_region(x, y, w, h);
    if (!mapped) return std::unexpected(mapped.error());
    // A frame lost to a change of the screen's size is dropped like one that
    // no longer holds the region: the pause bookkeeping waits for a frame
    // that is sent, and the audio thread still waits for the first one.
    if (!*mapped) return {};
    const MappedRegion map = **mapped;
    rec.paused_ticks = paused_ticks;
    rec.in_pause = false;
    rec.last_frame_time = t;
    const int64_t ts = t - rec.paused_ticks;

    if (!rec.last_preview_time || t - *rec.last_preview_time >= kTicksPerSecond) {
        rec.last_preview_time = t;
        float score = preview_score(map.data, map.pitch, w, h);
        if (score > rec.best_score) {
            rec.best_score = score;
            PreviewFrame better = preview_from(rec, map, w, h);
            if (rec.preview) rec.spare_previews.push_back(std::move(*rec.preview));
            rec.preview = std::move(better);
        }
    }

    copy_bottom_up(rec.frame_buffer, map, w, h);

    auto sent = rec.encoder->send_video(rec.frame_buffer, ts);
    if (sent) {
        ++rec.frames_sent;
        if (!rec.first_frame_time) rec.first_frame_time = t;
    }
    return sent;
}

RecorderProgress recorder_progress(Recorder& rec) {
    std::lock_guard lock(rec.mutex);
    return {rec.first_frame_time, !rec.encoder || rec.capture_failed};
}

AudioSend send_recorder_audio(Recorder& rec, std::span<const uint8_t> pcm) {
    std::lock_guard lock(rec.mutex);
    if (!rec.encoder || rec.capture_failed) return AudioSend::Ended;
    if (!rec.last_frame_time) return AudioSend::NotStarted;
    if (!rec.encoder->send_audio(pcm)) return AudioSend::Ended;
    return AudioSend::Sent;
}

Result<FinishedCapture> finish_capture(CaptureSession session) {
    if (!session.capture) return fail("recording already stopped");
    std::unique_ptr<CaptureControl> capture = std::move(session.capture);

    // No audio send may be in progress while the encoder is finished.
    if (session.audio) {
        std::optional<AudioHandle> audio = std::move(session.audio);
        session.audio.reset();
        stop_audio(*audio);
    }

    std::shared_ptr<Recorder> rec = std::dynamic_pointer_cast<Recorder>(capture->handler());
    Status stopped = capture->stop();
    capture.reset();
    if (!rec) {
        if (!stopped) return fail("screen capture failed: " + to_string(stopped.error()));
        return FinishedCapture{};
    }
    // A capture that ended with an error still leaves what it recorded until
    // then in the encoder: finish it, so that part is a playable file.

    std::unique_ptr<Encoder> encoder;
    FinishedCapture out;
    {
        std::lock_guard lock(rec->mutex);
        encoder = std::move(rec->encoder);
        out.preview = std::move(rec->preview);
        rec->preview.reset();
        out.frames_sent = rec->frames_sent;
    }
    if (encoder) {
        Status finished = encoder->finish();
        if (!finished) return fail("could not finish the video file", finished.error());
    }
    return out;
}

namespace {
std::shared_ptr<Recorder> recorder_of(const Recording& rec) {
    if (!rec.session || !rec.session->capture) return nullptr;
    return std::dynamic_pointer_cast<Recorder>(rec.session->capture->handler());
}
}  // namespace

std::optional<CaptureFailure> capture_failure(const Recording& rec) {
    auto recorder = recorder_of(rec);
    return recorder ? recorder->failure() : std::nullopt;
}

MonoDuration recording_length(const Recording& rec, MonoInstant now) {
    if (auto failure = capture_failure(rec)) now = std::min(now, failure->at);
    return recorded_time(rec, now);
}

}  // namespace vantrel
