#include "audio/audio_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace vantrel {

void ByteQueue::drop_front(std::size_t n) {
    head += std::min(n, size());
    compact();
}

void ByteQueue::compact() {
    if (head == bytes.size()) {
        clear();
    } else if (head > 65'536 && head * 2 > bytes.size()) {
        bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(head));
        head = 0;
    }
}

namespace {

Result<std::unique_ptr<AudioSource>> open_stream(AudioLayer& layer, bool loopback,
                                                 const std::optional<std::string>& device_id) {
    return layer.open_source(loopback, loopback ? std::nullopt : device_id);
}

}  // namespace

void open_audio_source(AudioSlot& slot, AudioLayer& layer, bool enabled, bool loopback,
                       const std::optional<std::string>& device_id) {
    if (slot) {
        if (loopback) {
            if (!enabled) slot.reset();
            return;
        }
        if (!enabled) {
            slot.reset();
            return;
        }
        if (slot->device_id == device_id) return;
        slot.reset();
    } else if (!enabled) {
        return;
    }
    auto stream = open_stream(layer, loopback, device_id);
    if (!stream) return;  // retried on the next iteration while the switch stays on
    OpenAudioSource src;
    src.source = std::move(*stream);
    src.bytes_per_frame = kAudioBytesPerFrame;
    src.device_id = loopback ? std::nullopt : device_id;
    slot = std::move(src);
}

void follow_audio_switch(AudioSlot& slot, AudioReopen& reopen, AudioLayer& layer, bool enabled, bool loopback,
                         const std::optional<std::string>& device_id, MonoInstant now) {
    if (slot && slot->source->ended()) {
        reopen = {true, slot->device_id, now, kReopenFirstWait};
        slot.reset();
    }
    if (reopen.pending && (!enabled || (!loopback && reopen.device_id != device_id))) reopen = {};
    if (reopen.pending && now < reopen.not_before) return;
    open_audio_source(slot, layer, enabled, loopback, device_id);
    if (!reopen.pending) return;
    if (slot) {
        reopen = {};
        return;
    }
    reopen.not_before = now + reopen.wait;
    reopen.wait = std::min(reopen.wait * 2, kReopenLongestWait);
}

void take_source_frames(OpenAudioSource& src, std::size_t n, std::span<float> out) {
    const std::size_t bpf = kAudioBytesPerFrame;
    std::size_t queued = src.queue.size() / bpf;
    if (queued > n + kMaxLeadFrames) {
        src.queue.drop_front((queued - n) * bpf - kTrimLeadFrames * bpf);
    }
    const std::size_t samples = std::min(out.size(), 2 * n);
    std::size_t available = src.queue.size() / 4;
    std::size_t take = std::min(samples, available);
    if (take > 0) {
        std::memcpy(out.data(), src.queue.bytes.data() + src.queue.head, take * 4);
        src.queue.drop_front(take * 4);
    }
    std::fill(out.begin() + std::ptrdiff_t(take), out.begin() + std::ptrdiff_t(samples), 0.0f);
}

void convert_to_pcm16(std::span<const float> mix, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(mix.size() * 2);
    for (float s : mix) {
        int16_t v = 0;
        if (!std::isnan(s)) v = static_cast<int16_t>(std::trunc(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        auto u = static_cast<uint16_t>(v);
        out.push_back(static_cast<uint8_t>(u & 0xff));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

namespace {

uint64_t frames_due(MonoDuration active) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(active);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(active - whole);
    double seconds = double(whole.count()) + double(nanos.count()) / 1e9;
    double due = seconds * double(kAudioRate);
    if (!(due > 0)) return 0;
    if (due >= double(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(due);
}

void drain(AudioSlot& slot) {
    if (!slot) return;
    // An error only ends this drain; the source contributes what it has.
    (void)slot->source->drain(slot->queue.bytes);
}

void discard_queues(AudioSlot& system, AudioSlot& microphone) {
    if (system) system->queue.clear();
    if (microphone) microphone->queue.clear();
}

}  // namespace

void audio_mix_thread(AudioThreadInputs in) {
    if (!in.sleep) in.sleep = [](MonoDuration d) { std::this_thread::sleep_for(d); };
    AudioSlot system;
    AudioSlot microphone;
    AudioReopen system_reopen;
    AudioReopen microphone_reopen;
    MonoInstant previous = in.now();
    MonoDuration active{};
    uint64_t produced = 0;
    std::vector<float> mix;
    std::vector<float> source;
    std::vector<uint8_t> output;
    const std::optional<std::string> no_id;

    while (!in.stop->load()) {
        in.sleep(std::chrono::milliseconds(10));

        // Without an audio layer the recording still gets its (silent) sound track.
        if (in.layer) {
            const MonoInstant at = in.now();
            follow_audio_switch(system, system_reopen, *in.layer, in.system_audio->load(), true, no_id, at);
            std::optional<std::string> mic_id = in.mic_device->get();
            follow_audio_switch(microphone, microphone_reopen, *in.layer, in.mic->load(), false, mic_id, at);
        }

        drain(system);
        drain(microphone);

        MonoInstant now = in.now();
        MonoDuration dt = now > previous ? now - previous : MonoDuration::zero();
        previous = now;

        if (in.pause_flag->load()) {
            discard_queues(system, microphone);
        } else {
            active += dt;
            uint64_t due = frames_due(active);
            uint64_t n = due > produced ? due - produced : 0;
            if (n == 0) {
                discard_queues(system, microphone);
            } else {
                produced = due;
                mix.assign(2 * n, 0.0f);
                source.resize(2 * n);
                if (system) {
                    take_source_frames(*system, n, source);
                    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += source[i];
                }
                if (microphone) {
                    take_source_frames(*microphone, n, source);
                    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += source[i] * kMicGain;
                }
                convert_to_pcm16(mix, output);
                if (send_recorder_audio(*in.recorder, output) == AudioSend::Ended) break;
            }
        }
        if (system) system->queue.compact();
        if (microphone) microphone->queue.compact();
    }
}

}  // namespace vantrel
