#pragma once
// Fake MP4 encoder for unit tests: keeps what it was sent in a shared
// record that outlives the encoder, so a test can look after finishing or
// release. Thread-safe (sends come from the capture and audio threads).

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/encoder.h"
#include "tests/fakes/fake_capture.h"

namespace vantrel::fakes {

struct EncoderRecord {
    std::mutex mutex;
    EncoderSettings settings;
    std::vector<int64_t> video_times;
    std::vector<std::vector<uint8_t>> video_frames;  // kept only when keep_frames
    std::vector<uint8_t> audio;                      // every accepted PCM byte
    std::size_t audio_sends = 0;
    bool finished = false;
    bool released_unfinished = false;
    bool keep_frames = true;
    // Tests flip these while the capture and audio threads are sending.
    std::atomic<bool> fail_video = false;
    std::atomic<bool> fail_audio = false;
    std::atomic<bool> fail_finish = false;
};

class FakeEncoder : public Encoder {
public:
    FakeEncoder(std::shared_ptr<EncoderRecord> rec, std::shared_ptr<EventLog> log)
        : rec_(std::move(rec)), log_(std::move(log)) {}
    ~FakeEncoder() override {
        std::lock_guard lock(rec_->mutex);
        if (!rec_->finished) {
            rec_->released_unfinished = true;
            if (log_) log_->add("encoder released");
        }
    }
    Status send_video(std::span<const uint8_t> bgra, int64_t t) override {
        std::lock_guard lock(rec_->mutex);
        if (rec_->fail_video || rec_->finished) return fail("the transcoder failed");
        rec_->video_times.push_back(t);
        if (rec_->keep_frames) rec_->video_frames.emplace_back(bgra.begin(), bgra.end());
        return {};
    }
    Status send_audio(std::span<const uint8_t> pcm) override {
        std::lock_guard lock(rec_->mutex);
        if (rec_->fail_audio || rec_->finished) return fail("the transcoder failed");
        rec_->audio.insert(rec_->audio.end(), pcm.begin(), pcm.end());
        ++rec_->audio_sends;
        return {};
    }
    Status finish() override {
        std::lock_guard lock(rec_->mutex);
        if (rec_->finished) return fail("already finished");
        rec_->finished = true;
        if (log_) log_->add("encoder finished");
        if (rec_->fail_finish) return fail("the muxer failed");
        return {};
    }

private:
    std::shared_ptr<EncoderRecord> rec_;
    std::shared_ptr<EventLog> log_;
};

class FakeEncoderFactory : public EncoderFactory {
public:
    Result<std::unique_ptr<Encoder>> create_encoder(const EncoderSettings& settings) override {
        std::lock_guard lock(mutex);
        if (fail_create) return fail("no H.264 encoder");
        auto rec = std::make_shared<EncoderRecord>();
        rec->settings = settings;
        // Like the real encoder, the output file exists from creation on.
        if (create_files) std::ofstream(settings.path, std::ios::binary | std::ios::trunc) << "mp4";
        records.push_back(rec);
        return std::unique_ptr<Encoder>(std::make_unique<FakeEncoder>(rec, log));
    }
    std::shared_ptr<EncoderRecord> last() {
        std::lock_guard lock(mutex);
        return records.empty() ? nullptr : records.back();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<EncoderRecord>> records;
    bool fail_create = false;
    bool create_files = true;
    std::shared_ptr<EventLog> log;
};

}  // namespace vantrel::fakes
