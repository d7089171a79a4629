#pragma once
// The application object: the shell, the one AppState, the application
// context and the services. Handlers are free functions taking App&.
// Services are owned elsewhere (src/platform/linux at run time, tests/fakes
// in tests); a service a build does not have is null.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/records.h"

namespace vantrel {

class Shell;          // platform/shell.h
class Folders;        // platform/folders.h
class CaptureLayer;   // platform/capture.h
class EncoderFactory; // platform/encoder.h
class AudioLayer;     // platform/audio.h
class DeviceLists;    // platform/devices.h
class Clipboard;      // platform/clipboard.h
class Launcher;       // platform/launcher.h
class Autostart;      // platform/autostart.h
class GlobalShortcut; // platform/shortcut.h
class Dialogs;        // platform/dialogs.h
class HttpClient;     // platform/http.h
class UpdateService;  // platform/updater.h
class Tasks;          // core/tasks.h
struct AppContext;    // config/context.h

// The longest recording, in milliseconds of recorded time.
inline constexpr uint64_t kMaxRecordingMs = 600000;

struct App {
    Shell* shell = nullptr;
    std::unique_ptr<AppState> state;  // created by setup_app
    const AppContext* context = nullptr;

    Folders* folders = nullptr;
    CaptureLayer* capture = nullptr;
    EncoderFactory* encoder = nullptr;
    AudioLayer* audio = nullptr;
    DeviceLists* devices = nullptr;
    Clipboard* clipboard = nullptr;
    Launcher* launcher = nullptr;
    Autostart* autostart = nullptr;
    GlobalShortcut* shortcut = nullptr;
    Dialogs* dialogs = nullptr;
    HttpClient* http = nullptr;
    UpdateService* updater = nullptr;
    Tasks* tasks = nullptr;

    // The monotonic clock; tests replace it.
    std::function<MonoInstant()> now = [] { return MonoClock::now(); };
    // The longest a recording runs, pauses excluded. Start-up shortens it
    // for tests (VANTREL_MAX_RECORDING_MS); nothing else changes it.
    uint64_t max_recording_ms = kMaxRecordingMs;
    // The process's command line, program path first.
    std::vector<std::string> args;
    // Called after a link was added to the clip history, on the thread that
    // added it. The application top sets it at start-up (it rebuilds the
    // tray menu); empty in a build without one.
    std::function<void(App&)> on_history_changed;
};

}  // namespace vantrel
