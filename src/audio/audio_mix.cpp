#include "audio/audio_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <pthread.h>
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

namespace {

void realign(OpenAudioSource& src, int64_t now) {
    src.head = now - src.queued_frames();
    src.correction = 0;
    src.window_lead.reset();
    src.window_iterations = 0;
}

}  // namespace

std::optional<int64_t> source_end(const OpenAudioSource& src) {
    if (!src.head) return std::nullopt;
    return *src.head + src.queued_frames();
}

void place_source(OpenAudioSource& src, int64_t now, bool delivered) {
    if (!src.head) {
        if (src.queued_frames() > 0) realign(src, now);
        return;
    }
    if (delivered) {
        const int64_t lead = *source_end(src) - now;
        if (lead > kReplaceLeadFrames || lead < -kWaitFrames) {
            realign(src, now);
            return;
        }
        src.window_lead = std::max(src.window_lead.value_or(lead), lead);
    }
    if (++src.window_iterations < kLeadWindow) return;
    if (src.window_lead) {
        const int64_t lead = *src.window_lead;
        if (lead > kAheadFrames) src.correction = -1;
        else if (lead < -kBehindFrames) src.correction = 1;
        else if ((src.correction < 0 && lead <= 0) || (src.correction > 0 && lead >= -kBehindFrames / 2))
            src.correction = 0;
    }
    src.window_lead.reset();
    src.window_iterations = 0;
}

void take_timeline_frames(OpenAudioSource& src, int64_t from, std::size_t n, std::span<float> out) {
    const std::size_t samples = std::min(out.size(), 2 * n);
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(samples), 0.0f);
    if (!src.head) return;
    const std::size_t bpf = kAudioBytesPerFrame;
    if (*src.head < from) {
        const int64_t stale = std::min(from - *src.head, src.queued_frames());
        src.queue.drop_front(std::size_t(stale) * bpf);
        *src.head += stale;
        if (*src.head < from) return;  // nothing left for these positions
    }
    int64_t i = *src.head - from;  // the positions before the head are silence
    const int64_t frames = int64_t(samples / 2);
    if (i >= frames) return;
    const uint8_t* data = src.queue.bytes.data() + src.queue.head;
    int64_t queued = src.queued_frames();
    int64_t used = 0;
    while (i < frames && used < queued) {
        // A frame is left out only while the source has more than these
        // positions need, and one is used again only after one was used.
        if (src.correction != 0 && src.spacing <= 1) {
            if (src.correction < 0 && queued - used > frames - i) {
                src.spacing = kCorrectionSpacing;
                ++used;
            } else if (src.correction > 0 && used > 0) {
                src.spacing = kCorrectionSpacing;
                std::memcpy(out.data() + 2 * i, data + (used - 1) * int64_t(bpf), bpf);
                ++i;
                continue;
            }
        } else if (src.correction != 0) {
            --src.spacing;
        }
        std::memcpy(out.data() + 2 * i, data + used * int64_t(bpf), bpf);
        ++i;
        ++used;
    }
    src.queue.drop_front(std::size_t(used) * bpf);
    *src.head = from + i;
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

int64_t frames_in(MonoDuration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    double seconds = double(whole.count()) + double(nanos.count()) / 1e9;
    double due = seconds * double(kAudioRate);
    if (!(due > 0)) return 0;
    if (due >= double(std::numeric_limits<int64_t>::max() / 2)) return std::numeric_limits<int64_t>::max() / 2;
    return static_cast<int64_t>(due);
}

// Drains the source; whether it delivered anything.
bool drain(AudioSlot& slot) {
    if (!slot) return false;
    const std::size_t before = slot->queue.size();
    // An error only ends this drain; the source contributes what it has.
    (void)slot->source->drain(slot->queue.bytes);
    return slot->queue.size() > before;
}

// While paused: what a placed source delivers past the pause's position is
// sound of the pause, thrown away; an unplaced one keeps nothing.
void discard_past(AudioSlot& slot, int64_t position) {
    if (!slot) return;
    if (!slot->head) {
        slot->queue.clear();
        return;
    }
    const int64_t keep = std::clamp<int64_t>(position - *slot->head, 0, slot->queued_frames());
    slot->queue.bytes.resize(slot->queue.head + std::size_t(keep) * kAudioBytesPerFrame);
    slot->queue.compact();
}

// The position of the sound the source's last drained frame holds: due,
// less the source's delay (more, for sound not played yet).
int64_t captured_until(const OpenAudioSource& src, int64_t due) {
    auto delay = src.source->delay();
    if (!delay) return due;
    if (*delay >= std::chrono::nanoseconds(0)) return due - std::min<int64_t>(frames_in(*delay), kWaitFrames);
    return due + std::min<int64_t>(frames_in(-*delay), kReplaceLeadFrames);
}

MonoInstant instant_of_ticks(int64_t ticks) {
    return MonoInstant(std::chrono::duration_cast<MonoClock::duration>(
        std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(ticks)));
}

struct Mixer {
    AudioThreadInputs& in;
    AudioSlot& system;
    AudioSlot& microphone;
    int64_t produced = 0;                 // positions before this one are mixed
    std::optional<int64_t> video_start;   // the position of the first video frame
    std::vector<float> mix;
    std::vector<float> source;
    std::vector<uint8_t> output;

    // How far the sources let the mix go by `due`: to the least of their
    // ends, but never more than kWaitFrames behind due (wait = false: to due).
    int64_t reach(int64_t due, bool wait) const {
        if (!wait) return due;
        int64_t end = due;
        for (const AudioSlot* slot : {&system, &microphone}) {
            if (!*slot) continue;
            end = std::min(end, source_end(**slot).value_or(produced));
        }
        return std::max(end, due - kWaitFrames);
    }

    // Mixes the positions up to `to` and sends those from the first video
    // frame on; false once the thread has to end.
    bool mix_until(int64_t to) {
        if (to <= produced) return true;
        const int64_t from = produced;
        const auto n = std::size_t(to - from);
        produced = to;
        mix.assign(2 * n, 0.0f);
        source.resize(2 * n);
        if (system) {
            take_timeline_frames(*system, from, n, source);
            for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += source[i];
        }
        if (microphone) {
            take_timeline_frames(*microphone, from, n, source);
            for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += source[i] * kMicGain;
        }
        if (!video_start || to <= *video_start) return true;
        const std::size_t skip = *video_start > from ? std::size_t(*video_start - from) : 0;
        convert_to_pcm16(std::span<const float>(mix).subspan(2 * skip), output);
        return send_recorder_audio(*in.recorder, output) != AudioSend::Ended;
    }
};

}  // namespace

AudioSources open_audio_sources(AudioLayer& layer, bool system_audio, bool mic,
                                const std::optional<std::string>& mic_device) {
    AudioSources out;
    open_audio_source(out.system, layer, system_audio, true, std::nullopt);
    open_audio_source(out.microphone, layer, mic, false, mic_device);
    return out;
}

AudioOpening::AudioOpening(AudioLayer& layer, bool system_audio, bool mic, std::optional<std::string> mic_device) {
    try {
        thread_ = std::thread([this, &layer, system_audio, mic, id = std::move(mic_device)] {
            pthread_setname_np(pthread_self(), "vantrel-audio");
            sources_ = open_audio_sources(layer, system_audio, mic, id);
        });
    } catch (const std::system_error&) {
        // No thread: the audio thread opens the sources itself.
    }
}

AudioOpening::~AudioOpening() { wait(); }

void AudioOpening::wait() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

AudioSources AudioOpening::take() {
    wait();
    std::lock_guard lock(mutex_);
    return std::move(sources_);
}

void audio_mix_thread(AudioThreadInputs in) {
    if (!in.sleep) in.sleep = [](MonoDuration d) { std::this_thread::sleep_for(d); };
    AudioSlot system;
    AudioSlot microphone;
    if (in.ready) {
        system = std::move(in.ready->system);
        microphone = std::move(in.ready->microphone);
        in.ready.reset();
    }
    AudioReopen system_reopen;
    AudioReopen microphone_reopen;
    MonoInstant previous = in.origin.value_or(in.now());
    MonoDuration active{};
    int64_t due = 0;
    bool was_paused = false;
    Mixer mixer{in, system, microphone};
    const std::optional<std::string> no_id;

    if (in.stop->load()) return;
    for (;;) {
        in.sleep(std::chrono::milliseconds(10));

        // Without an audio layer the recording still gets its (silent) sound track.
        if (in.layer) {
            const MonoInstant at = in.now();
            follow_audio_switch(system, system_reopen, *in.layer, in.system_audio->load(), true, no_id, at);
            std::optional<std::string> mic_id = in.mic_device->get();
            follow_audio_switch(microphone, microphone_reopen, *in.layer, in.mic->load(), false, mic_id, at);
        }

        const bool paused = in.pause_flag->load();
        const bool resumed = was_paused && !paused;
        bool go_on = true;
        if (resumed) {
            // Everything up to the pause is mixed; the sources are placed
            // again with what they deliver from now on.
            go_on = mixer.mix_until(due);
            for (AudioSlot* slot : {&system, &microphone}) {
                if (*slot) {
                    (*slot)->queue.clear();
                    (*slot)->head.reset();
                }
            }
        }
        was_paused = paused;

        const bool system_delivered = drain(system);
        const bool microphone_delivered = drain(microphone);

        MonoInstant now = in.now();
        MonoDuration dt = now > previous ? now - previous : MonoDuration::zero();
        previous = now;
        const bool stopping = in.stop->load();

        if (paused) {
            // The sound up to the pause still comes in; the rest is the pause's.
            discard_past(system, due);
            discard_past(microphone, due);
        } else {
            active += dt;
            due = frames_in(active);
            if (system) place_source(*system, captured_until(*system, due), system_delivered);
            if (microphone) place_source(*microphone, captured_until(*microphone, due), microphone_delivered);
        }
        const RecorderProgress progress = recorder_progress(*in.recorder);
        if (progress.ended) break;
        if (!mixer.video_start && progress.first_frame_time) {
            const MonoInstant at = instant_of_ticks(*progress.first_frame_time);
            mixer.video_start = std::max<int64_t>(due - (at < now ? frames_in(now - at) : 0), 0);
        }
        // At the end, the sound up to this moment: what a source has not
        // delivered by now is silence.
        if (go_on) go_on = mixer.mix_until(mixer.reach(due, !stopping));
        if (!go_on || stopping) break;
        if (system) system->queue.compact();
        if (microphone) microphone->queue.compact();
    }
}

}  // namespace vantrel
