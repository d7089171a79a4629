#include "recorder/finish.h"

#include <chrono>
#include <system_error>

#include "core/messages.h"
#include "core/overlay_close.h"
#include "mp4/fast_start.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "preview/preview.h"
#include "recorder/recorder.h"
#include "recorder/session.h"
#include "upload/upload_run.h"
#include "util/move_file.h"
#include "util/time_format.h"

namespace vantrel {
namespace {

double seconds_of(MonoDuration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

std::filesystem::path with_extension(const std::filesystem::path& p, const char* ext) {
    std::filesystem::path out = p;
    out.replace_extension(ext);
    return out;
}

}  // namespace

std::filesystem::path thumbnail_path_for(const std::filesystem::path& recording) {
    return with_extension(recording, "jpg");
}
std::filesystem::path card_path_for(const std::filesystem::path& recording) {
    return with_extension(recording, "card.jpg");
}
std::filesystem::path fast_start_path_for(const std::filesystem::path& recording) {
    return with_extension(recording, "fast.mp4");
}

Result<std::filesystem::path> save_to_videos(App& app, const std::filesystem::path& source) {
    return save_to_videos_at(app, source, std::chrono::system_clock::now());
}

Result<std::filesystem::path> save_to_videos_at(App& app, const std::filesystem::path& source,
                                                std::chrono::system_clock::time_point when) {
    if (!app.folders) return fail("no Videos folder", Error("unknown path"));
    auto videos = app.folders->videos_dir();
    if (!videos) return fail("no Videos folder", Error("unknown path"));
    std::filesystem::path dir = *videos / "Vantrel";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());

    // Names come round again (the repeated hour when summer time ends, a
    // clock set back, two saves in one second): a taken one gets a number,
    // and a file that is there is never replaced.
    auto stem = format_local(when, "Vantrel %Y-%m-%d at %H.%M.%S");
    if (!stem) return std::unexpected(stem.error());
    auto saved = move_to_free_name(source, dir, numbered_names(*stem, ".mp4"));
    if (!saved) return fail("could not save the recording", saved.error());
    return *saved;
}

namespace {

constexpr const char* kNothingRecorded = "nothing was recorded";

Result<ClipFiles> finalize_taken(App& app, Recording rec) {
    double duration = seconds_of(recording_length(rec, app.now()));

    std::optional<PreviewFrame> preview;
    if (rec.session) {
        std::optional<CaptureFailure> failure = capture_failure(rec);
        CaptureSession session = std::move(*rec.session);
        rec.session.reset();
        auto finished = finish_capture(std::move(session));
        if (!finished) return std::unexpected(finished.error());
        // An MP4 without a picture is no clip: nothing to keep or share.
        if (finished->frames_sent == 0) {
            std::error_code ec;
            std::filesystem::remove(rec.path, ec);
            if (failure) return fail(kNothingRecorded, failure->error);
            return fail(kNothingRecorded);
        }
        preview = std::move(finished->preview);
    }

    std::filesystem::path thumbnail = thumbnail_path_for(rec.path);
    std::filesystem::path card = card_path_for(rec.path);
    if (preview) {
        RgbImage frame;
        frame.width = preview->width;
        frame.height = preview->height;
        frame.pixels = std::move(preview->rgb);
        if (make_thumbnail(frame, thumbnail)) (void)render_card(frame, duration, card);
    }

    std::filesystem::path fast = fast_start_path_for(rec.path);
    std::filesystem::path to_save = rec.path;
    if (auto rewritten = fast_start(rec.path, fast); rewritten && *rewritten == FastStart::rewritten)
        to_save = fast;

    auto saved = save_to_videos(app, to_save);
    if (!saved) return std::unexpected(saved.error());

    ClipFiles clip;
    clip.video = *saved;
    clip.thumbnail = thumbnail;
    clip.card = card;
    clip.duration = duration;
    clip.width = rec.region.width;
    clip.height = rec.region.height;
    return clip;
}

// The file that holds what was recorded after finishing failed: the
// fast-start copy once it has replaced the recording, else the recording.
std::optional<std::filesystem::path> kept_recording(const std::filesystem::path& recording) {
    std::error_code ec;
    for (const auto& p : {fast_start_path_for(recording), recording}) {
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace

Result<ClipFiles> finalize_recording(App& app) {
    auto taken = take_recording(app);
    if (!taken) return std::unexpected(taken.error());
    return finalize_taken(app, std::move(*taken));
}

std::optional<Recording> take_for_finish(App& app) {
    AppState& state = *app.state;
    {
        std::lock_guard lock(state.current_recording.mutex);
        if (!state.current_recording.value) return std::nullopt;
    }
    {
        std::lock_guard lock(state.phase.mutex);
        if (!std::holds_alternative<PhaseIdle>(state.phase.value)) return std::nullopt;
        // Saving before the take: no status poll or trigger sees the clip
        // idle and unheld in between.
        state.phase.value = PhaseSaving{};
    }
    if (app.shell) {
        if (auto border = app.shell->get_window("border")) border->request_close();
    }
    auto taken = take_recording(app);
    if (!taken) {
        // The tray's quit took it meanwhile.
        set_phase(app, PhaseIdle{});
        return std::nullopt;
    }
    return std::move(*taken);
}

CommandReply finish_taken(App& app, Recording recording) {
    const std::filesystem::path recorded = recording.path;
    auto clip = finalize_taken(app, std::move(recording));
    if (!clip) {
        set_phase(app, PhaseIdle{});
        close_overlay_of_finished_clip(app);
        std::string text = to_string(clip.error());
        // The toolbar that would show the text is closing: what became of the
        // recording is told in a box the user closes.
        std::string message;
        if (clip.error().message == kNothingRecorded) {
            message = "The recording held nothing: no picture of the screen could be captured, so it "
                      "was neither saved nor shared.";
            if (clip.error().cause) message += "\n\n" + to_string(*clip.error().cause);
        } else {
            message = "The recording could not be saved.\n\n" + text;
            if (auto kept = kept_recording(recorded)) {
                message += "\n\nWhat was recorded is kept in " + kept->string();
            }
        }
        show_error(app, message);
        return reply_error(text);
    }
    auto link = upload_recording(app, std::move(*clip));
    if (!link) return reply_error(link.error().message);
    return nlohmann::ordered_json(*link);
}

CommandReply finish_recording(App& app) {
    std::optional<Recording> taken;
    {
        std::lock_guard flow(app.state->flow.mutex);
        taken = take_for_finish(app);
        if (!taken) {
            // While another finish owns the clip (a second Done, or the page's
            // Done after the native finish of a recording past its maximum),
            // its windows stay for its outcome.
            if (std::holds_alternative<PhaseIdle>(app.state->phase.get())) close_overlay_windows(app);
            return reply_error("not recording");
        }
    }
    return finish_taken(app, std::move(*taken));
}

}  // namespace vantrel
