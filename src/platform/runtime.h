#pragma once
// Building and running the application shell: what start-up configures
// before the event loop runs. make_shell_builder, the builder and
// Runtime::run are for the main thread only; the services Runtime hands out
// follow their own headers.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vantrel {

class Shell;
class Folders;
class Clipboard;
class Launcher;
class Autostart;
class GlobalShortcut;

struct RunEvent {
    enum class Kind { Ready, ExitRequested };
    Kind kind = Kind::Ready;
    // ExitRequested: the requested exit code; none when the request comes
    // from the last window having closed.
    std::optional<int> exit_code;
    // Set by the run callback to keep the loop running (ExitRequested only).
    bool prevent_exit = false;
};

// A page's call of native code: the command name as the page passed it
// ("status", "plugin:window|start_dragging") and its argument object.
struct PageCall {
    std::string window_label;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};
using PageReply = std::expected<nlohmann::ordered_json, std::string>;
// Called on the main thread for every page call that is not a shell command
// ("plugin:..."). `respond` must be called exactly once, from any thread.
using PageCallHandler =
    std::function<void(PageCall call, std::function<void(PageReply)> respond)>;

// What the shell needs of the application context. The functions may be
// called from any thread and must stay valid for the life of the process.
struct ShellContext {
    std::string identifier;  // "com.vantrel.app": socket and folder names
    std::string product_name;
    std::string version;
    // The asset table: the exact path ("/toolbar.html") to the file's bytes,
    // or nullopt when the table has no such entry.
    std::function<std::optional<std::vector<uint8_t>>(std::string_view path)> asset;
    // The grant: may a page in the window with this label call the shell
    // command with this key ("plugin:window|start_dragging")?
    std::function<bool(std::string_view key, std::string_view window_label)> allows;
};

// The built application. Owned by start-up for the life of the process.
class Runtime {
public:
    virtual ~Runtime() = default;
    virtual Shell& shell() = 0;
    virtual Folders& folders() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual Launcher& launcher() = 0;
    virtual Autostart* autostart() = 0;        // null unless registered
    virtual GlobalShortcut* shortcuts() = 0;   // null unless registered
    // Runs the event loop until an exit request passes the run callback and
    // returns its exit code. The setup hook runs once the loop is ready,
    // before any other event reaches the program's handlers; when it fails,
    // the program ends with a fatal error that carries the error's text.
    virtual int run(std::function<void(RunEvent&)> on_run_event) = 0;
};

class ShellBuilder {
public:
    virtual ~ShellBuilder() = default;
    // Services; build() starts them in the order of registration.
    // The single-instance callback runs on the running instance's main thread
    // with the second launch's arguments and working directory; the second
    // process waits until it has returned.
    virtual void add_single_instance(
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance) = 0;
    // The autostart entry starts this program with these arguments.
    virtual void add_autostart(std::vector<std::string> args) = 0;
    virtual void add_global_shortcut(
        std::function<void(const std::string& accelerator, bool pressed)> on_key) = 0;
    virtual void set_page_call_handler(PageCallHandler handler) = 0;
    virtual void set_setup(std::function<Status()> setup) = 0;
    // Starts the services. When another instance is running, hands this
    // launch over to it and ends the process with exit code 0 before any
    // window or tray icon exists (it does not return then).
    virtual Result<std::unique_ptr<Runtime>> build(ShellContext context) = 0;
};

// args: the process's command line, program path first.
std::unique_ptr<ShellBuilder> make_shell_builder(std::vector<std::string> args);

}  // namespace vantrel
