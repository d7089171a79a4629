#include "recorder/session.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/audio_mix.h"
#include "core/messages.h"
#include "core/overlay_close.h"
#include "platform/capture.h"
#include "platform/folders.h"
#include "recorder/max_length.h"
#include "recorder/readied_start.h"
#include "recorder/recorder.h"
#include "recorder/session_testing.h"
#include "util/time_format.h"

namespace vantrel {

namespace session_testing {
namespace {
std::atomic<bool> fail_audio_thread{false};
}
void fail_next_audio_thread_start() { fail_audio_thread.store(true); }
}  // namespace session_testing

namespace {

Result<std::filesystem::path> temporary_recording_path(App& app) {
    if (!app.folders) return fail("no temporary folder");
    // The folder is created (0700, owner-checked) by the folder service.
    auto dir = app.folders->recordings_temp_dir();
    if (!dir) return std::unexpected(dir.error());
    auto name = format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S-%3f");
    if (!name) return std::unexpected(name.error());
    return *dir / (*name + ".mp4");
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::filesystem::path with_extension(std::filesystem::path path, const char* ext) {
    path.replace_extension(ext);
    return path;
}

Result<std::thread> start_audio_thread(AudioThreadInputs inputs) {
    if (session_testing::fail_audio_thread.exchange(false)) {
        return fail("Resource temporarily unavailable");
    }
    try {
        return std::thread([inputs = std::move(inputs)]() mutable {
            pthread_setname_np(pthread_self(), "vantrel-audio");
            audio_mix_thread(std::move(inputs));
        });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
}

void debug_note(const std::string& text) {
    if (std::getenv("VANTREL_DEBUG")) std::fprintf(stderr, "vantrel: %s\n", text.c_str());
}

// Whether a Cancel waits for the flow. With `note`, said while the answer
// still holds (the Cancel's own note comes under the same lock), so that
// the order of the two notes is the order of the two decisions.
bool cancel_waiting(App& app, const char* note_if_not = nullptr) {
    std::lock_guard lock(app.state->flow.asking);
    const bool waiting = app.state->flow.cancels_waiting > 0;
    if (!waiting && note_if_not) debug_note(note_if_not);
    return waiting;
}

}  // namespace

Status start_recording(App& app, const MonitorEntry& monitor, const Region& region) {
    auto path = temporary_recording_path(app);
    if (!path) return std::unexpected(path.error());

    AppState& state = *app.state;
    auto system_audio = state.system_audio;
    auto mic = state.mic;
    auto mic_device = state.mic_device;

    auto pause_flag = std::make_shared<std::atomic<bool>>(false);

    if (!app.capture || !app.encoder) {
        return fail("screen capture failed: screen capture is not available");
    }
    RecorderData data{*path, pause_flag, region, app.now};
    EncoderFactory* encoders = app.encoder;
    // The sound server's connection and the streams are made beside the
    // capture's readying, and the first frame waits for them: the sound
    // of the first frame is then captured. What the selector readied (the
    // capture's thread and connection) is taken over instead of made now.
    const MonoInstant origin = MonoClock::now();
    std::shared_ptr<ReadiedStart> readied = take_readied_start(app);
    std::unique_ptr<ReadyCapture> ready_capture = readied ? std::move(readied->capture) : nullptr;
    readied.reset();
    std::shared_ptr<AudioOpening> opening;
    if (app.audio) {
        opening = std::make_shared<AudioOpening>(*app.audio, system_audio->load(), mic->load(), mic_device->get());
    }
    auto started_capture = app.capture->start_ready_capture(
        std::move(ready_capture), monitor, [encoders, data, opening]() -> Result<std::shared_ptr<FrameHandler>> {
            auto rec = create_recorder(*encoders, data);
            if (opening) opening->wait();
            if (!rec) return std::unexpected(rec.error());
            return std::shared_ptr<FrameHandler>(std::move(*rec));
        });
    if (!started_capture) {
        opening.reset();
        remove_quietly(*path);
        return fail("screen capture failed: " + to_string(started_capture.error()));
    }
    std::unique_ptr<CaptureControl> control = std::move(*started_capture);
    std::shared_ptr<Recorder> recorder = std::dynamic_pointer_cast<Recorder>(control->handler());

    AudioHandle audio;
    AudioThreadInputs inputs;
    inputs.stop = audio.stop;
    inputs.system_audio = system_audio;
    inputs.mic = mic;
    inputs.mic_device = mic_device;
    inputs.pause_flag = pause_flag;
    inputs.recorder = recorder;
    inputs.layer = app.audio;
    inputs.origin = origin;
    if (opening) inputs.ready = std::make_shared<AudioSources>(opening->take());
    opening.reset();
    auto thread = start_audio_thread(std::move(inputs));
    if (!thread) {
        // The capture already runs: stop it and release the encoder before
        // the file goes, so nothing writes to it afterwards.
        (void)control->stop();
        control.reset();
        recorder.reset();
        remove_quietly(*path);
        return fail("could not start the audio thread", thread.error());
    }
    audio.thread = std::move(*thread);
    recorder.reset();

    MonoInstant started = app.now();

    Recording rec;
    rec.path = *path;
    rec.started = started;
    rec.session.emplace();
    rec.session->pause_flag = pause_flag;
    rec.session->capture = std::move(control);
    rec.session->audio = std::move(audio);
    rec.monitor_entry = monitor;
    rec.region = region;

    std::optional<Recording> refused;
    uint64_t serial = 0;
    {
        std::lock_guard lock(state.current_recording.mutex);
        if (state.current_recording.closing) {
            refused = std::move(rec);
        } else {
            // A recording still held is stopped here, its threads joined
            // while the lock is held; the recording threads never take this lock.
            state.current_recording.value.reset();
            state.current_recording.value = std::move(rec);
            serial = ++state.current_recording.stored;
        }
    }
    if (refused) {
        discard_recording(app, std::move(*refused));
        return fail("Vantrel is quitting");
    }
    watch_max_length(app, serial);
    return {};
}

Result<Recording> take_recording(App& app) {
    std::lock_guard lock(app.state->current_recording.mutex);
    if (!app.state->current_recording.value) return fail("not recording");
    Recording out = std::move(*app.state->current_recording.value);
    app.state->current_recording.value.reset();
    return out;
}

void discard_recording(App&, Recording recording) {
    if (recording.session) {
        CaptureSession session = std::move(*recording.session);
        recording.session.reset();
        (void)finish_capture(std::move(session));
    }
    remove_quietly(recording.path);
    remove_quietly(with_extension(recording.path, "jpg"));
    remove_quietly(with_extension(recording.path, "card.jpg"));
}

CommandReply restart_recording(App& app) {
    // Another step runs: a restart (the first click of a double click), or
    // a finish or cancel that already decides what becomes of the recording.
    std::unique_lock flow(app.state->flow.mutex, std::try_to_lock);
    if (!flow.owns_lock()) return nullptr;
    // A Cancel came after this restart (the lock goes to whoever asks
    // first, not to who waited longest): it ends the recording.
    if (cancel_waiting(app)) return nullptr;
    auto taken = take_recording(app);
    if (!taken) return reply_error(taken.error().message);
    MonitorEntry monitor = taken->monitor_entry;
    Region region = taken->region;
    discard_recording(app, std::move(*taken));
    // Closing the old recording takes a while on a busy machine; a Cancel
    // that came meanwhile gets no new recording to end, and closes the
    // windows itself.
    if (cancel_waiting(app, "restart: starting the recording again")) return nullptr;
    auto started = start_recording(app, monitor, region);
    if (!started) {
        close_overlay_windows(app);
        flow.unlock();
        // The toolbar showing the text is closing; the box stays (unless
        // the program is ending anyway).
        if (!recordings_ended(app)) {
            show_error(app, "The recording could not be started again.\n\n" + to_string(started.error()));
        }
        return reply_error(started.error().message);
    }
    return nullptr;
}

CommandReply cancel_recording(App& app) {
    {
        std::lock_guard lock(app.state->flow.asking);
        ++app.state->flow.cancels_waiting;
        debug_note("cancel asked");
    }
    std::lock_guard flow(app.state->flow.mutex);
    {
        std::lock_guard lock(app.state->flow.asking);
        --app.state->flow.cancels_waiting;
    }
    if (auto taken = take_recording(app)) discard_recording(app, std::move(*taken));
    app.state->upload_cancel->store(true);
    set_phase(app, PhaseIdle{});
    close_overlay_windows(app);
    return nullptr;
}

void end_recordings(App& app) {
    std::optional<Recording> held;
    {
        std::lock_guard lock(app.state->current_recording.mutex);
        app.state->current_recording.closing = true;
        held = std::move(app.state->current_recording.value);
        app.state->current_recording.value.reset();
    }
    if (held) discard_recording(app, std::move(*held));
}

bool recordings_ended(App& app) {
    std::lock_guard lock(app.state->current_recording.mutex);
    return app.state->current_recording.closing;
}

}  // namespace vantrel
