/*
 * Records the microphone, or the monitor of the default output, from a PulseAudio server as 48 kHz
 * stereo 32-bit float. Each source owns a private pa_mainloop that no thread runs by itself.
 * open() drives it, blocking, through connecting, looking up the source name and connecting the
 * record stream, each step bounded by kOpenTimeout. Afterwards the owner calls drain() repeatedly;
 * it turns the loop without blocking, appends the captured bytes to the caller's queue and updates
 * the delay that delay() reports.
 */
#include "platform/linux/pulse/audio_pulse.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>

#include "platform/linux/glib/debug_log.h"
#include "util/float_format.h"

namespace vantrel::linux_media {

namespace {

constexpr uint32_t kRate = 48'000;
// Two channels of four-byte floats.
constexpr uint32_t kBytesPerFrame = 8;
// What the server keeps for a stream this program has not read yet: 2 s,
// so that nothing is lost while the audio thread waits for a busy machine.
constexpr uint32_t kBufferBytes = kRate * kBytesPerFrame * 2;
// 3,840 bytes, which is 480 frames.
constexpr uint32_t kFragmentBytes = kRate * kBytesPerFrame / 100;  // 10 ms
constexpr auto kOpenTimeout = std::chrono::seconds(3);

std::string describe(bool loopback, const std::optional<std::string>& device_id) {
    return loopback ? "the system audio" : device_id ? *device_id : "the default microphone";
}

// Filled by a server or sink info callback and polled by wait_for(); loopback chooses between the
// default sink and the default source.
struct Lookup {
    bool done = false;
    bool loopback = false;
    std::string name;
};

class PulseSource : public AudioSource {
public:
    // Torn down stream first, then context, then loop; each is null when open() stopped before
    // creating it.
    ~PulseSource() override {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }

    // ended(), drain() and delay() expect a successful open(): they use context_ and stream_
    // without a null check.
    Status open(const std::string& server, bool loopback, const std::optional<std::string>& device_id) {
        label_ = describe(loopback, device_id);
        loop_ = pa_mainloop_new();
        if (!loop_) return fail("audio: out of memory");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Vantrel");
        if (!context_) return fail("audio: out of memory");
        // An empty server string lets libpulse choose the default server; PA_CONTEXT_NOAUTOSPAWN
        // keeps it from starting a daemon.
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return std::unexpected(context_error("cannot connect to the sound server"));
        // Stops on READY or on any failed or terminated state; the check that follows tells those
        // apart.
        bool ready = run_until([&] {
            auto s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY)
            return std::unexpected(context_error("cannot connect to the sound server"));

        auto name = source_name(loopback, device_id);
        if (!name) return std::unexpected(name.error());

        // Matches kRate and kBytesPerFrame, which the buffer sizes above depend on.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        stream_ = pa_stream_new(context_, loopback ? "system audio" : "microphone", &spec, &map);
        if (!stream_) return std::unexpected(context_error("cannot create the audio stream"));
        pa_buffer_attr attr{};
        attr.maxlength = kBufferBytes;
        attr.fragsize = kFragmentBytes;
        // The playback-only fields are left to the server; for recording only maxlength and
        // fragsize count.
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // With PA_STREAM_DONT_MOVE the stream ends instead of moving to another device when its
        // own device goes away, which ended() and drain() then report.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream_, name->c_str(), &attr, flags) < 0)
            return std::unexpected(context_error("cannot record from " + *name));
        ready = run_until([&] {
            auto s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(context_error("cannot record from " + *name));
        return {};
    }

    bool ended() const override {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
               !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    }

    Status drain(std::vector<uint8_t>& queue) override {
        // Dispatch whatever the socket holds, without waiting.
        for (int i = 0; i < 64; ++i) {
            int dispatched = pa_mainloop_iterate(loop_, 0, nullptr);
            if (dispatched <= 0) break;
        }
        // The end is logged once, but every later call still returns the failure.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!reported_end_) linux_shell::debug_log("audio: the stream of " + label_ + " has ended");
            reported_end_ = true;
            return fail("the audio stream has ended");
        }
        while (pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) return std::unexpected(context_error("audio"));
            // A buffer with nothing to read yields zero bytes, and it must not be dropped then.
            if (bytes == 0) break;
            // A hole (no data, a length) is silence of its length, so
            // that what follows keeps its place in time.
            if (data) {
                auto* p = static_cast<const uint8_t*>(data);
                queue.insert(queue.end(), p, p + bytes);
            } else {
                // Zero bytes are 0.0 samples; a hole of 3,840 bytes becomes 10 ms of silence.
                queue.insert(queue.end(), bytes, 0);
            }
            pa_stream_drop(stream_);
        }
        // With everything read, the stream's latency is how long ago its
        // last frame was captured; a monitor's is negative while what it
        // delivered is still to be played.
        pa_usec_t usec = 0;
        int negative = 0;
        // When the server has no timing yet the call fails and delay_ keeps its last value. For
        // example, 12,000 µs with negative set gives −12 ms.
        if (pa_stream_get_latency(stream_, &usec, &negative) == 0) {
            delay_ = std::chrono::microseconds(usec) * (negative ? -1 : 1);
            // Logged only for the first reading of each source, and only with debug logging on.
            if (!reported_delay_ && linux_shell::debug_enabled()) {
                reported_delay_ = true;
                linux_shell::debug_log("audio: " + label_ + " is " + format_fixed(double(usec) / 1000.0, 1) +
                                       (negative ? " ms ahead" : " ms behind"));
            }
        }
        return {};
    }

    std::optional<std::chrono::nanoseconds> delay() const override { return delay_; }

private:
    // Each pass waits up to 50 ms for events, so the deadline is checked about that often; false
    // on timeout or on any loop error. A condition that already holds returns true without
    // polling.
    template <class Done>
    bool run_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (pa_mainloop_prepare(loop_, 50'000) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    // Adds the text of the context's last error.
    Error context_error(const std::string& what) const {
        return Error(what + ": " + pa_strerror(pa_context_errno(context_)));
    }

    // A null operation means the request was never sent; the operation is released whether or not
    // the wait succeeded.
    bool wait_for(pa_operation* op, Lookup& lookup) {
        if (!op) return false;
        bool ok = run_until([&] { return lookup.done; });
        pa_operation_unref(op);
        return ok;
    }

    // The monitor of the default sink, the default source, or the id.
    Result<std::string> source_name(bool loopback, const std::optional<std::string>& device_id) {
        // Only a microphone uses the given id as is; for loopback device_id is ignored.
        if (!loopback && device_id) return *device_id;
        Lookup server;
        server.loopback = loopback;
        // Called once; info is null on an error, and done is set either way so the wait ends.
        auto on_server = [](pa_context*, const pa_server_info* info, void* data) {
            auto* l = static_cast<Lookup*>(data);
            if (info) {
                const char* n = l->loopback ? info->default_sink_name : info->default_source_name;
                if (n) l->name = n;
            }
            l->done = true;
        };
        if (!wait_for(pa_context_get_server_info(context_, on_server, &server), server) || server.name.empty())
            return fail(loopback ? "no default audio output" : "no default microphone");
        if (!loopback) return server.name;

        Lookup sink;
        // Called once per matching sink and then once more with eol nonzero, which is when the
        // wait may end.
        auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* l = static_cast<Lookup*>(data);
            if (info && info->monitor_source_name) l->name = info->monitor_source_name;
            if (eol != 0) l->done = true;
        };
        if (!wait_for(pa_context_get_sink_info_by_name(context_, server.name.c_str(), on_sink, &sink), sink) ||
            sink.name.empty())
            return fail("the default audio output has no monitor");
        return sink.name;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string label_;
    bool reported_end_ = false;
    bool reported_delay_ = false;
    // Empty until a latency reading first succeeds.
    std::optional<std::chrono::nanoseconds> delay_;
};

}  // namespace

// Times open() for the debug log; on failure the half-opened source is destroyed here and only the
// error is returned.
Result<std::unique_ptr<AudioSource>> PulseAudioLayer::open_source(bool loopback,
                                                                  const std::optional<std::string>& device_id) {
    const auto started = std::chrono::steady_clock::now();
    auto source = std::make_unique<PulseSource>();
    Status opened = source->open(server_, loopback, device_id);
    if (linux_shell::debug_enabled()) {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        linux_shell::debug_log(std::string("audio: ") + (opened ? "opened " : "could not open ") +
                               describe(loopback, device_id) + " in " + format_fixed(ms, 1) + " ms" +
                               (opened ? "" : ": " + to_string(opened.error())));
    }
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<AudioSource>(std::move(source));
}

}  // namespace vantrel::linux_media
