#include "upload/upload_run.h"

#include <system_error>

#include "core/app_paths.h"
#include "core/overlay_close.h"
#include "history/history.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "upload/server_client.h"
#include "util/shown_text.h"

namespace vantrel {
namespace {

void remove_images(const ClipFiles& clip) {
    std::error_code ec;
    if (!clip.thumbnail.empty()) std::filesystem::remove(clip.thumbnail, ec);
    if (!clip.card.empty()) std::filesystem::remove(clip.card, ec);
}

Result<std::string> cancelled_run(const ClipFiles& clip) {
    remove_images(clip);
    return fail("cancelled");
}

}  // namespace

Result<std::string> upload_recording(App& app, ClipFiles clip) { return upload_recording(app, std::move(clip), {}); }

Result<std::string> upload_recording(App& app, ClipFiles clip, const UploadTiming& timing) {
    {
        // A cancel that came while the clip was being saved (or between a
        // retry's copy and this run) has set the flag and put Idle: the run
        // does not start. Idle alone (a second Done that found nothing to
        // finish) does not stop it.
        std::lock_guard lock(app.state->phase.mutex);
        if (std::holds_alternative<PhaseIdle>(app.state->phase.value) && app.state->upload_cancel->load()) {
            remove_images(clip);
            return fail("cancelled");
        }
        app.state->upload_cancel->store(false);
        app.state->phase.value = PhaseUploading{0.0};
    }

    auto run = [&]() -> Result<std::string> {
        if (!app.http) return fail("no HTTPS client");
        auto dir = app_data_dir(app);
        if (!dir) return std::unexpected(dir.error());
        ServerContext ctx{server_base_url(), *dir / "device.json", app.http};
        return upload_clip(ctx, clip, app.state->upload_cancel, app, timing);
    };
    Result<std::string> link = run();

    if (!link) {
        if (app.state->upload_cancel->load()) return cancelled_run(clip);
        // The text holds what servers and the network said; the toolbar
        // shows it and every status poll carries it.
        std::string text = shown_text(to_string(link.error()), kMaxShownErrorBytes);
        set_phase(app, PhaseFailed{text, clip});
        return fail(std::move(text));
    }
    // A cancel that came with the last answer still wins over the link.
    if (app.state->upload_cancel->load()) return cancelled_run(clip);

    remove_images(clip);
    add_history_entry(app, *link, clip.duration);
    if (app.on_history_changed) app.on_history_changed(app);
    if (app.clipboard) (void)app.clipboard->set_text(*link);
    if (app.launcher) (void)app.launcher->open_url(*link);
    set_phase(app, PhaseIdle{});
    close_overlay_of_finished_clip(app);
    return link;
}

CommandReply retry_upload(App& app) {
    ClipFiles clip;
    {
        std::lock_guard lock(app.state->phase.mutex);
        auto* failed = std::get_if<PhaseFailed>(&app.state->phase.value);
        if (!failed) return reply_error("nothing to retry");
        clip = failed->clip;
    }
    auto link = upload_recording(app, std::move(clip));
    if (!link) return reply_error(link.error().message);
    return nlohmann::ordered_json(*link);
}

CommandReply keep_local(App& app) {
    Phase old;
    {
        std::lock_guard lock(app.state->phase.mutex);
        old = std::exchange(app.state->phase.value, PhaseIdle{});
    }
    if (auto* failed = std::get_if<PhaseFailed>(&old)) {
        remove_images(failed->clip);
        if (app.clipboard) (void)app.clipboard->set_file(failed->clip.video);
        if (app.launcher) (void)app.launcher->show_item(failed->clip.video);
    }
    close_overlay_windows(app);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace vantrel
