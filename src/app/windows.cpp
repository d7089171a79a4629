/*
 * Opens, places and closes the overlay windows. These are one borderless, always-on-top selector
 * per monitor, and then, after a choice, the region's border, the toolbar and the camera bubble.
 * Windows are found again only by label ("selector-N", "border", "toolbar", "camera"), which links
 * the openers, the focus moves and the closers. open_region_selector stores the monitors as
 * AppState::monitors, in the same order as the selector indices. selection_done reads a monitor
 * from that list by the index its selector sends, then closes the selectors, starts the recording
 * and opens the overlay under the flow lock, undoing the start if the overlay fails. is_busy
 * decides whether a trigger opens selectors or only focuses the toolbar.
 */
#include "app/windows.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "app/placement.h"
#include "core/messages.h"
#include "core/prefs.h"
#include "platform/shell.h"
#include "recorder/readied_start.h"
#include "recorder/session.h"

namespace vantrel {

namespace {

constexpr std::string_view kSelectorPrefix = "selector-";

// Every overlay starts hidden; place_and_show moves and sizes it before it first appears.
WindowOptions overlay_options(std::string label, std::string url) {
    WindowOptions o;
    o.label = std::move(label);
    o.url = std::move(url);
    o.title = "Vantrel";
    o.visible = false;
    o.decorations = false;
    o.shadow = false;
    o.transparent = true;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.resizable = false;
    o.focused = true;
    return o;
}

// The selector dims the screen it covers: without a compositor it shows
// the picture of that screen from just before it opened.
WindowOptions selector_options(size_t index) {
    // The label, the page query and the monitor index share the value i, which is also the index
    // selection_done receives.
    WindowOptions o = overlay_options("selector-" + std::to_string(index), "selector?m=" + std::to_string(index));
    o.screen_under = true;
    // A selector covers its whole monitor: Esc and a right click close it
    // even when its page fails.
    o.dismiss_command = "selection_cancel";
    o.grab_input = true;
    return o;
}

// The border's page draws only outside the region: the region's inside must
// be the screen itself, on screen and in the recording.
WindowOptions border_options() {
    WindowOptions o = overlay_options("border", "border");
    // The border and the bubble do not take the focus when they appear; the selectors and the
    // toolbar do.
    o.focused = false;
    o.shape = frame_shape(kBorderLogicalWidth);
    return o;
}

WindowOptions toolbar_options() {
    WindowOptions o = overlay_options("toolbar", "toolbar");
    o.logical_width = kToolbarLogicalWidth;
    o.logical_height = kToolbarLogicalHeight;
    o.shape = rounded_shape(0, kToolbarCornerRadius);
    return o;
}

WindowOptions camera_options(const std::optional<std::string>& camera_name) {
    WindowOptions o = overlay_options("camera", camera_page_url(camera_name));
    o.title = "Vantrel camera";
    o.focused = false;
    // A circle whatever the side: the radius is more than half of any side.
    o.shape = rounded_shape(kBubbleLogicalInset, kBubbleSides[2]);
    return o;
}

// Exclusion from capture is best effort: X11 has none and says so.
void exclude(Window& w) { (void)w.exclude_from_capture(); }

// The order is position, then size, then show; the first failure returns and leaves the window
// unshown.
Status place_and_show(Window& w, const Placement& p) {
    if (auto r = w.set_position(p.position); !r) return r;
    if (auto r = w.set_size(p.size); !r) return r;
    return w.show();
}

std::vector<std::shared_ptr<Window>> open_selectors(App& app) {
    std::vector<std::shared_ptr<Window>> out;
    // Selectors whose close is still queued are still listed here.
    for (auto& w : app.shell->windows()) {
        if (std::string_view(w->label()).starts_with(kSelectorPrefix)) out.push_back(w);
    }
    return out;
}

std::optional<Point> cursor(App& app) {
    auto c = app.shell->cursor_position();
    if (!c) return std::nullopt;
    return *c;
}

}  // namespace

bool is_busy(App& app) {
    {
        // The recording lock is released before the phase is read, so the two locks are never held
        // together.
        std::lock_guard lock(app.state->current_recording.mutex);
        if (app.state->current_recording.value) return true;
    }
    return !std::holds_alternative<PhaseIdle>(app.state->phase.get());
}

void close_selector_windows(App& app) {
    for (auto& w : app.shell->windows()) {
        if (std::string_view(w->label()).starts_with(kSelectorPrefix)) w->request_close();
    }
}

Status open_region_selector(App& app) {
    if (is_busy(app)) {
        if (auto toolbar = app.shell->get_window("toolbar")) (void)toolbar->set_focus();
        return {};
    }

    // Selectors still open (a repeated trigger): keep them and only move the
    // focus. Rebuilding at once would reuse labels whose windows exist until
    // their queued closes run.
    if (auto existing = open_selectors(app); !existing.empty()) {
        // The monitor list stored by the earlier opening picks the selector under the cursor;
        // without a window of that label the first open selector gets the focus.
        const size_t index = monitor_index_at(app.state->monitors.get(), cursor(app));
        auto target = app.shell->get_window("selector-" + std::to_string(index));
        (void)(target ? target : existing.front())->set_focus();
        return {};
    }

    // The monitors are queried again on every fresh opening, so added or removed screens are
    // picked up.
    auto infos = app.shell->monitors();
    if (!infos) return std::unexpected(infos.error());

    std::vector<MonitorEntry> entries;
    entries.reserve(infos->size());
    for (size_t i = 0; i < infos->size(); ++i) {
        const MonitorInfo& info = (*infos)[i];
        MonitorEntry entry;
        entry.scale_factor = info.scale_factor;
        entry.hmonitor = info.handle;
        entry.left = info.left;
        entry.top = info.top;
        entry.pixel_width = info.pixel_width;
        entry.pixel_height = info.pixel_height;

        auto window = app.shell->build_window(selector_options(i));
        if (!window) return std::unexpected(window.error());
        // Exclusion is asked for before the window is first shown.
        exclude(**window);
        const Placement p{{entry.left, entry.top}, {entry.pixel_width, entry.pixel_height}};
        if (auto r = place_and_show(**window, p); !r) return r;
        entries.push_back(entry);
    }

    if (!entries.empty()) {
        const size_t index = monitor_index_at(entries, cursor(app));
        // The focus is set after all selectors are shown, so the one under the cursor holds it
        // rather than the last one built.
        if (auto w = app.shell->get_window("selector-" + std::to_string(index))) (void)w->set_focus();
    }

    // The monitor list is replaced only here, after every selector was built and shown.
    app.state->monitors.set(std::move(entries));
    // The drag that ends the choice then starts only what depends on the region.
    ready_recording_start(app);
    return {};
}

Status open_recording_overlay(App& app, const MonitorEntry& monitor, const Region& region) {
    auto border = app.shell->build_window(border_options());
    if (!border) return std::unexpected(border.error());
    exclude(**border);
    // With cursor events ignored, clicks inside the frame reach the screen beneath.
    if (auto r = (*border)->set_ignore_cursor_events(true); !r) return r;
    if (auto r = place_and_show(**border, border_placement(monitor, region)); !r) return r;

    auto toolbar = app.shell->build_window(toolbar_options());
    if (!toolbar) return std::unexpected(toolbar.error());
    exclude(**toolbar);
    if (auto r = place_and_show(**toolbar, toolbar_placement(monitor, region)); !r) return r;

    if (app.state->camera_settings.get().camera) (void)open_camera_window(app);
    return {};
}

CommandReply selection_done(App& app, const SelectionArgs& args) {
    MonitorEntry monitor;
    {
        std::lock_guard lock(app.state->monitors.mutex);
        const auto& list = app.state->monitors.value;
        // The entry is checked and copied under the monitors lock, so no lock is held while
        // windows are built.
        if (args.monitor >= list.size()) return reply_error("unknown monitor");
        monitor = list[args.monitor];
    }

    // A region error is answered without closing the selectors, so the user can drag again.
    auto region = region_from_selection(monitor, args.x, args.y, args.width, args.height);
    if (!region) return reply_error(region.error().message);

    std::string reply;
    std::string told;  // shown in a box once the flow's lock is released
    {
        // The flow lock serialises drags finishing on two selectors; only the first passes the
        // is_busy check below.
        std::lock_guard flow(app.state->flow.mutex);
        close_selector_windows(app);
        // A drag on a second selector before the first one's start closed it.
        if (is_busy(app)) {
            release_recording_start(app);
            return reply_error("another recording is under way");
        }

        if (auto started = start_recording(app, monitor, *region); !started) {
            // A start that failed before it took what was readied.
            release_recording_start(app);
            reply = started.error().message;
            told = to_string(started.error());
        } else if (auto r = open_recording_overlay(app, monitor, *region); !r) {
            // No recording is held without a toolbar to end it.
            if (auto taken = take_recording(app)) discard_recording(app, std::move(*taken));
            close_overlay_windows(app);
            reply = told = to_string(r.error());
        } else {
            // A null reply means success, and no message box is shown.
            return nullptr;
        }
    }
    // The box is shown only after the flow lock is released, and it is skipped when
    // recordings_ended returns true.
    if (!recordings_ended(app)) show_error(app, "The recording could not be started.\n\n" + told);
    return reply_error(reply);
}

CommandReply selection_cancel(App& app) {
    close_selector_windows(app);
    release_recording_start(app);
    return nullptr;
}

Status open_camera_window(App& app) {
    // An existing bubble is kept, so a repeated call never builds a second "camera" window.
    if (app.shell->get_window("camera")) return {};

    MonitorEntry monitor;
    Region region;
    {
        std::lock_guard lock(app.state->current_recording.mutex);
        const auto& rec = app.state->current_recording.value;
        // The monitor and region are copied under the lock; the window is built after it is
        // released.
        if (!rec) return {};
        monitor = rec->monitor_entry;
        region = rec->region;
    }
    const CameraSettings settings = app.state->camera_settings.get();

    auto window = app.shell->build_window(camera_options(settings.camera_name));
    if (!window) return std::unexpected(window.error());
    return place_and_show(**window, bubble_placement(monitor, region, settings.camera_size));
}

void camera_window_thread(App& app) {
    // The wait happens on this short-lived thread, so its caller is not held for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)open_camera_window(app);
}

CommandReply camera_resize(App& app) {
    auto window = app.shell->get_window("camera");
    if (!window) return nullptr;

    double side;
    {
        std::lock_guard lock(app.state->camera_settings.mutex);
        auto& s = app.state->camera_settings.value;
        // Cycles through the three bubble sides: 0 → 1 → 2 → 0. For example, size 2 becomes 0 and
        // the side becomes kBubbleSides[0].
        s.camera_size = (s.camera_size + 1) % 3;
        side = kBubbleSides[s.camera_size];
    }

    auto scale = window->scale_factor();
    if (!scale) return reply_error(to_string(scale.error()));
    auto position = window->outer_position();
    if (!position) return reply_error(to_string(position.error()));
    auto size = window->outer_size();
    if (!size) return reply_error(to_string(size.error()));

    // The new placement is derived from the window's current outer position, size and scale, so a
    // bubble the user moved is resized where it is.
    const Placement p = resized_bubble(*position, *size, *scale, side);
    if (auto r = window->set_position(p.position); !r) return reply_error(to_string(r.error()));
    if (auto r = window->set_size(p.size); !r) return reply_error(to_string(r.error()));
    return nullptr;
}

CommandReply toggle_camera(App& app) {
    bool old;
    {
        std::lock_guard lock(app.state->camera_settings.mutex);
        old = app.state->camera_settings.value.camera;
        // The switch is flipped under the lock and then saved; the window is opened or closed only
        // after that.
        app.state->camera_settings.value.camera = !old;
    }
    save_prefs(app);
    if (old) {
        // Turning the camera on opens the bubble only while a recording is held; otherwise
        // open_camera_window does nothing.
        close_camera_window(app);
    } else if (auto r = open_camera_window(app); !r) {
        return reply_error(r.error().message);
    }
    // The reply carries the new on/off value.
    return !old;
}

}  // namespace vantrel
