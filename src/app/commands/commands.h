#pragma once
// The router of page commands and the four inline commands.
//
// dispatch_command is the shell's handler of page commands. It is called on
// the main thread; for one of the sixteen command names it returns true and
// `respond` is called exactly once: before it returns for the inline
// commands (status, toggle_mic, toggle_system_audio, toggle_pause), later on
// a worker thread (App::tasks) for the twelve task commands. For any other
// name it returns false and never calls `respond`; the shell answers then.
// Names match exactly, byte for byte.
//
// The reply is an ordered_json: serialise it as it is (dump_compact). Turning
// it into a plain nlohmann::json sorts the keys and breaks the status
// reply's fixed key order.
//
// The inline bodies take the AppState locks one at a time and only to copy
// or change a value; they never block on anything else except save_prefs'
// file write in the toggles.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/windows.h"
#include "core/app.h"
#include "core/command_reply.h"
#include "util/error.h"

namespace vantrel {

enum class CommandId {
    status,
    mic_menu,
    keep_local,
    toggle_mic,
    camera_menu,
    toggle_pause,
    retry_upload,
    settings_menu,
    toggle_camera,
    camera_resize,
    selection_done,
    selection_cancel,
    cancel_recording,
    finish_recording,
    restart_recording,
    toggle_system_audio,
};

// The command of this exact name, by length first, then in table order.
std::optional<CommandId> match_command(std::string_view name);
// Whether the command runs inline on the calling thread.
bool is_inline_command(CommandId id);

bool dispatch_command(App& app, std::string_view name, const nlohmann::json& args,
                      std::function<void(CommandReply)> respond);

struct StatusReply {
    // "idle", "recording", "paused", "stopped" (the capture ended by itself;
    // `error` says why), "saving", "uploading", "failed"
    std::string state;
    uint64_t elapsed_ms = 0;
    uint64_t max_ms = kMaxRecordingMs;
    double progress = 0.0;
    std::optional<std::string> error;
    bool system_audio = false;
    bool mic = false;
    bool camera = false;
};

// The object with the keys in the reply's fixed order.
nlohmann::ordered_json to_json(const StatusReply& reply);

// The inline command bodies (main thread in the program; any thread in tests).
StatusReply status_reply(App& app);
bool toggle_mic(App& app);           // the new value; saves prefs
bool toggle_system_audio(App& app);  // the new value; saves prefs
void toggle_pause(App& app);

// The arguments of selection_done. The error is the shell's argument error
// text: "invalid args `<key>` for command `selection_done`: <reason>".
Result<SelectionArgs> decode_selection_args(const nlohmann::json& args);

}  // namespace vantrel
