/*
 * Routes the page commands and guarantees each matched command exactly one reply. match_command
 * maps a name to a CommandId by its length. dispatch_command then either runs one of the four
 * inline bodies on the calling thread or hands one of the twelve tasks to a worker through
 * App::tasks. guarded turns any exception from a body into an error reply. decode_selection_args
 * checks selection_done's arguments and builds the shell's argument error texts.
 */
#include <array>
#include <exception>
#include <utility>

#include "app/commands/commands.h"
#include "app/popup_menus.h"
#include "app/windows.h"
#include "core/tasks.h"
#include "recorder/finish.h"
#include "recorder/session.h"
#include "upload/upload_run.h"
#include "util/json_strict.h"

namespace vantrel {

namespace {

struct Named {
    std::string_view name;
    CommandId id;
};

// Compares only the candidates of the name's length, in table order.
template <std::size_t N>
std::optional<CommandId> pick(std::string_view name, const std::array<Named, N>& candidates) {
    // Compares whole strings; since the lengths already agree, only an exact byte match wins.
    for (const auto& c : candidates) {
        if (name == c.name) return c.id;
    }
    return std::nullopt;
}

// Runs on a worker thread and returns the task's own reply. selection_done decodes its arguments
// first and answers with the decode error text when they are bad.
CommandReply run_task_body(App& app, CommandId id, const nlohmann::json& args) {
    switch (id) {
        case CommandId::mic_menu: return mic_menu(app);
        case CommandId::keep_local: return keep_local(app);
        case CommandId::camera_menu: return camera_menu(app);
        case CommandId::retry_upload: return retry_upload(app);
        case CommandId::settings_menu: return settings_menu(app);
        case CommandId::toggle_camera: return toggle_camera(app);
        case CommandId::camera_resize: return camera_resize(app);
        case CommandId::selection_done: {
            auto decoded = decode_selection_args(args);
            if (!decoded) return reply_error(decoded.error().message);
            return selection_done(app, *decoded);
        }
        case CommandId::selection_cancel: return selection_cancel(app);
        case CommandId::cancel_recording: return cancel_recording(app);
        case CommandId::finish_recording: return finish_recording(app);
        case CommandId::restart_recording: return restart_recording(app);
        // Reached only by an inline id, which dispatch_command never sends here because it tests
        // is_inline_command first.
        default: return reply_error("not a task command");
    }
}

CommandReply run_inline_body(App& app, CommandId id) {
    switch (id) {
        // Serialised as ordered JSON, so the reply keeps StatusReply's key order.
        case CommandId::status: return to_json(status_reply(app));
        // Both toggles answer with the new bool value.
        case CommandId::toggle_mic: return toggle_mic(app);
        case CommandId::toggle_system_audio: return toggle_system_audio(app);
        case CommandId::toggle_pause:
            toggle_pause(app);
            // toggle_pause answers with JSON null.
            return nullptr;
        default: return reply_error("not an inline command");
    }
}

// Bodies are not meant to throw; should one, the page still gets its one answer.
template <class F>
CommandReply guarded(F&& body) {
    // A standard exception becomes an error reply carrying its message, and any other throw gets a
    // fixed text, so respond still receives exactly one reply.
    try {
        return body();
    } catch (const std::exception& ex) {
        return reply_error(ex.what());
    } catch (...) {
        return reply_error("the command failed");
    }
}

}  // namespace

std::optional<CommandId> match_command(std::string_view name) {
    using C = CommandId;
    // Switching on length first means each name is compared against at most three candidates. For
    // example, "toggle_camera" has 13 bytes and is checked against settings_menu, toggle_camera
    // and camera_resize, in that order. A length with no command, such as 7, returns nothing at
    // once.
    switch (name.size()) {
        case 6: return pick(name, std::array<Named, 1>{{{"status", C::status}}});
        case 8: return pick(name, std::array<Named, 1>{{{"mic_menu", C::mic_menu}}});
        case 10:
            return pick(name, std::array<Named, 2>{{{"keep_local", C::keep_local},
                                                    {"toggle_mic", C::toggle_mic}}});
        case 11: return pick(name, std::array<Named, 1>{{{"camera_menu", C::camera_menu}}});
        case 12:
            return pick(name, std::array<Named, 2>{{{"toggle_pause", C::toggle_pause},
                                                    {"retry_upload", C::retry_upload}}});
        case 13:
            return pick(name, std::array<Named, 3>{{{"settings_menu", C::settings_menu},
                                                    {"toggle_camera", C::toggle_camera},
                                                    {"camera_resize", C::camera_resize}}});
        case 14: return pick(name, std::array<Named, 1>{{{"selection_done", C::selection_done}}});
        case 16:
            return pick(name, std::array<Named, 3>{{{"selection_cancel", C::selection_cancel},
                                                    {"cancel_recording", C::cancel_recording},
                                                    {"finish_recording", C::finish_recording}}});
        case 17:
            return pick(name, std::array<Named, 1>{{{"restart_recording", C::restart_recording}}});
        case 19:
            return pick(name,
                        std::array<Named, 1>{{{"toggle_system_audio", C::toggle_system_audio}}});
        default: return std::nullopt;
    }
}

// Exactly these four ids run inline; every other id is a task.
bool is_inline_command(CommandId id) {
    return id == CommandId::status || id == CommandId::toggle_mic ||
           id == CommandId::toggle_system_audio || id == CommandId::toggle_pause;
}

Result<SelectionArgs> decode_selection_args(const nlohmann::json& args) {
    // Errors follow the shell's format and name the key. For example, a missing x gives "invalid
    // args `x` for command `selection_done`: command selection_done missing required key x".
    auto arg_error = [](std::string_view key, const std::string& why) {
        return fail("invalid args `" + std::string(key) + "` for command `selection_done`: " + why);
    };
    auto field = [&](const char* key) -> const nlohmann::json* {
        // When the arguments are not an object, every key counts as missing, so the error names
        // "monitor", the first key checked.
        if (!args.is_object()) return nullptr;
        auto it = args.find(key);
        return it == args.end() ? nullptr : &*it;
    };
    auto missing = [](std::string_view key) {
        return "command selection_done missing required key " + std::string(key);
    };
    auto wrong_type = [](const nlohmann::json& v, std::string_view expected) {
        return "invalid type: " + std::string(json_type_name(v)) + ", expected " +
               std::string(expected);
    };

    SelectionArgs out;
    const nlohmann::json* m = field("monitor");
    if (!m) return arg_error("monitor", missing("monitor"));
    // monitor accepts an unsigned integer, or a signed one that is not negative. -1 is refused
    // with its value in the text, and floats or strings get the type error.
    if (m->is_number_unsigned()) {
        out.monitor = m->get<uint64_t>();
    } else if (m->is_number_integer()) {
        int64_t i = m->get<int64_t>();
        if (i < 0) {
            return arg_error("monitor", "invalid value: integer `" + std::to_string(i) +
                                            "`, expected an unsigned integer");
        }
        out.monitor = static_cast<uint64_t>(i);
    } else {
        return arg_error("monitor", wrong_type(*m, "an unsigned integer"));
    }

    // The four geometry keys are checked in this order, and the first one that is missing or not a
    // number is reported. Any JSON number, integer or float, is accepted and converted to double.
    const std::pair<const char*, double*> numbers[] = {
        {"x", &out.x}, {"y", &out.y}, {"width", &out.width}, {"height", &out.height}};
    for (auto [key, dest] : numbers) {
        const nlohmann::json* v = field(key);
        if (!v) return arg_error(key, missing(key));
        if (!v->is_number()) return arg_error(key, wrong_type(*v, "a number"));
        *dest = v->get<double>();
    }
    return out;
}

bool dispatch_command(App& app, std::string_view name, const nlohmann::json& args,
                      std::function<void(CommandReply)> respond) {
    auto id = match_command(name);
    if (!id) return false;

    // With no state nothing can run, but the matched name still gets its single reply and the call
    // returns true, so the shell does not answer it as well.
    if (!app.state) {
        respond(reply_error("the application state is not set up"));
        return true;
    }
    if (is_inline_command(*id)) {
        respond(guarded([&] { return run_inline_body(app, *id); }));
        return true;
    }
    // Task commands need the worker pool; without it the reply is an error naming the command.
    if (!app.tasks) {
        respond(reply_error("no worker threads to run `" + std::string(name) + "`"));
        return true;
    }
    // Only selection_done reads its arguments; the others get nothing copied.
    nlohmann::json task_args = *id == CommandId::selection_done ? args : nlohmann::json();
    // The closure owns its copy of the arguments and of respond, because the caller's args need
    // not outlive this call. app is captured by reference, so it must outlive every task spawned
    // here.
    app.tasks->spawn([&app, id = *id, task_args = std::move(task_args),
                      respond = std::move(respond)]() mutable {
        CommandReply reply = guarded([&] { return run_task_body(app, id, task_args); });
        // respond is called on the worker thread, once for each task.
        respond(std::move(reply));
    });
    // Returns true as soon as the task is queued; the reply comes later.
    return true;
}

}  // namespace vantrel
