#pragma once
// Fake audio sources for unit tests. Each open is logged; a source's drain
// appends whatever its feed produces (float32 stereo frames); a test can
// refuse opens per kind, or stop the sound server (every open source ends,
// opens fail) and start it again. Drains run on the audio thread, opens are
// logged under a lock so a test may read the log afterwards.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "platform/audio.h"
#include "tests/fakes/fake_capture.h"

namespace vantrel::fakes {

// Frames of a constant stereo value as bytes.
inline std::vector<uint8_t> float_frames(std::size_t n, float left, float right) {
    std::vector<uint8_t> out(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(out.data() + i * 8, &left, 4);
        std::memcpy(out.data() + i * 8 + 4, &right, 4);
    }
    return out;
}

struct FakeAudioOpen {
    bool loopback = false;
    std::optional<std::string> device_id;
    MonoInstant at{};  // the layer's clock, when it has one
    bool opened = false;
};

class FakeAudioLayer;

class FakeAudioSource : public AudioSource {
public:
    FakeAudioSource(FakeAudioLayer* layer, bool loopback, int server_run)
        : layer_(layer), loopback_(loopback), server_run_(server_run) {}
    ~FakeAudioSource() override;
    Status drain(std::vector<uint8_t>& queue) override;
    bool ended() const override;
    std::optional<std::chrono::nanoseconds> delay() const override;

private:
    FakeAudioLayer* layer_;
    bool loopback_;
    int server_run_;
};

class FakeAudioLayer : public AudioLayer {
public:
    Result<std::unique_ptr<AudioSource>> open_source(bool loopback,
                                                     const std::optional<std::string>& id) override {
        std::lock_guard lock(mutex);
        opens.push_back({loopback, id, now ? now() : MonoInstant{}, false});
        if (server_down) return fail("Connection refused");
        if (loopback ? refuse_loopback : refuse_mic) return fail("no such device");
        opens.back().opened = true;
        return std::unique_ptr<AudioSource>(std::make_unique<FakeAudioSource>(this, loopback, server_run));
    }
    // Every open source ends; opens fail until start_server.
    void stop_server() {
        std::lock_guard lock(mutex);
        server_down = true;
        ++server_run;
    }
    void start_server() {
        std::lock_guard lock(mutex);
        server_down = false;
    }
    std::vector<FakeAudioOpen> opened() {
        std::lock_guard lock(mutex);
        return opens;
    }

    std::mutex mutex;
    std::vector<FakeAudioOpen> opens;
    int closes = 0;
    bool refuse_loopback = false;
    bool refuse_mic = false;
    bool server_down = false;
    int server_run = 0;  // sources of an earlier run have ended
    std::function<MonoInstant()> now;
    // What every source reports as its delay.
    std::optional<std::chrono::nanoseconds> delay;
    // Called on each drain; returns the bytes captured since the last one.
    std::function<std::vector<uint8_t>()> loopback_feed;
    std::function<std::vector<uint8_t>()> mic_feed;
    std::shared_ptr<EventLog> log;
};

inline FakeAudioSource::~FakeAudioSource() {
    std::lock_guard lock(layer_->mutex);
    ++layer_->closes;
    if (layer_->log) layer_->log->add(loopback_ ? "loopback closed" : "mic closed");
}

inline bool FakeAudioSource::ended() const {
    std::lock_guard lock(layer_->mutex);
    return server_run_ != layer_->server_run;
}

inline std::optional<std::chrono::nanoseconds> FakeAudioSource::delay() const {
    std::lock_guard lock(layer_->mutex);
    return layer_->delay;
}

inline Status FakeAudioSource::drain(std::vector<uint8_t>& queue) {
    std::function<std::vector<uint8_t>()> feed;
    {
        std::lock_guard lock(layer_->mutex);
        if (server_run_ != layer_->server_run) return fail("the audio stream has ended");
        feed = loopback_ ? layer_->loopback_feed : layer_->mic_feed;
    }
    if (feed) {
        auto bytes = feed();
        queue.insert(queue.end(), bytes.begin(), bytes.end());
    }
    return {};
}

}  // namespace vantrel::fakes
