// The shell builder and the built runtime on Linux: services started in
// the order of registration, then GTK, then the event loop.

#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/folders.h"
#include "platform/launcher.h"
#include "platform/linux/glib/debug_log.h"
#include "platform/linux/glib/main_thread.h"
#include "platform/linux/glib/single_instance.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/webkit_compat.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/linux/x11/x11_shortcut.h"
#include "platform/linux/xdg/xdg_services.h"
#include "platform/runtime.h"
#include "platform/shortcut.h"

namespace vantrel {

namespace linux_shell {
namespace {

// The kernel's link to the running binary gives the real file even when launched through a
// relative path. readlink adds no NUL, so exactly n bytes are copied. It falls back to argv[0], or
// "vantrel" when there are no arguments.
std::string program_path(const std::vector<std::string>& args) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return args.empty() ? std::string("vantrel") : args.front();
}

// Owns every service made by LinuxShellBuilder::build, which fills these fields directly. The
// reference getters assume build succeeded; autostart and shortcuts stay null when they were not
// registered.
class LinuxRuntime : public Runtime {
public:
    Shell& shell() override { return *shell_; }
    Folders& folders() override { return *folders_; }
    Clipboard& clipboard() override { return *clipboard_; }
    Launcher& launcher() override { return *launcher_; }
    Autostart* autostart() override { return autostart_.get(); }
    GlobalShortcut* shortcuts() override { return shortcut_.get(); }

    int run(std::function<void(RunEvent&)> on_run_event) override {
        // The loop is ready: setup runs before any event reaches a handler.
        if (setup_) {
            // A setup failure prints the error and ends the process at once with status 1; _Exit
            // skips destructors and atexit handlers, and the event loop never starts.
            if (auto s = setup_(); !s) {
                std::fprintf(stderr, "vantrel: %s\n", to_string(s.error()).c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
        // Listening starts only after setup, so a forwarded second launch is not handled before
        // setup has finished.
        if (instance_) instance_->start_listening();
        // Blocks until the GTK loop ends; its result becomes the exit code unless a restart
        // replaces the process.
        int code = shell_->run_loop(std::move(on_run_event));
        // A launch arriving from now on starts a program of its own; one
        // that is waiting for an answer sees the socket close and does so too.
        instance_.reset();
        // A successful exec never returns; if exec fails, the loop's code is returned as usual.
        if (shell_->restart_requested()) restart();
        return code;
    }

    // Starts the program again in this process, with the same arguments.
    void restart() {
        // argv points into args_ itself, which stays valid because execv either replaces the
        // process or returns.
        std::vector<char*> argv;
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string self = program_path(args_);
        // Flushes all stdio streams, since output still buffered would be lost when the process
        // image is replaced.
        std::fflush(nullptr);
        execv(self.c_str(), argv.data());
        debug_log("could not start the program again");
    }

    std::vector<std::string> args_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<Folders> folders_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<Launcher> launcher_;
    std::unique_ptr<Autostart> autostart_;
    std::unique_ptr<GlobalShortcut> shortcut_;
    // Members are destroyed in reverse order of declaration, so shell_ goes before the services
    // declared above it and instance_.
    std::unique_ptr<LinuxShell> shell_;
    std::function<Status()> setup_;
};

// Records which services were asked for and in what order. build() creates them in that order,
// then GTK if still needed, then the services every runtime has.
class LinuxShellBuilder : public ShellBuilder {
public:
    explicit LinuxShellBuilder(std::vector<std::string> args) : args_(std::move(args)) {}

    void add_single_instance(
        std::function<void(std::vector<std::string>, std::string)> cb) override {
        // Each add_* call appends to services_, so a service added twice is built twice, both
        // times with the callback or arguments from the last call.
        services_.push_back(Service::SingleInstance);
        on_second_instance_ = std::move(cb);
    }
    void add_autostart(std::vector<std::string> args) override {
        services_.push_back(Service::Autostart);
        autostart_args_ = std::move(args);
    }
    void add_global_shortcut(std::function<void(const std::string&, bool)> on_key) override {
        services_.push_back(Service::Shortcut);
        on_key_ = std::move(on_key);
    }
    void set_page_call_handler(PageCallHandler handler) override { page_calls_ = std::move(handler); }
    void set_setup(std::function<Status()> setup) override { setup_ = std::move(setup); }

    Result<std::unique_ptr<Runtime>> build(ShellContext context) override {
        // The calling thread is recorded as the main thread before anything else is created.
        mark_main_thread();
        prefer_cpu_painting();
        auto rt = std::make_unique<LinuxRuntime>();
        rt->args_ = args_;
        // need_gtk initialises GTK at most once and only when first needed, so services registered
        // before the first user of GTK run without a display.
        bool gtk_ready = false;
        auto need_gtk = [&]() -> Status {
            if (gtk_ready) return {};
            g_set_prgname("vantrel");
            // gtk_init_check reports failure instead of exiting when the display cannot be opened,
            // and build then returns that error.
            if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
            gtk_ready = true;
            return {};
        };
        for (Service s : services_) {
            switch (s) {
                case Service::SingleInstance: {
                    // Before GTK: a second launch ends here without touching the display.
                    auto inst = SingleInstance::acquire(context.identifier,
                                                        x11_display_key(std::getenv("DISPLAY")), args_,
                                                        on_second_instance_);
                    // A failed acquire ends build; rt and any services made so far are freed with
                    // it.
                    if (!inst) return std::unexpected(inst.error());
                    rt->instance_ = std::move(*inst);
                    break;
                }
                case Service::Autostart:
                    // The autostart entry points at the resolved binary with the arguments given
                    // to add_autostart.
                    rt->autostart_ = make_xdg_autostart(context.identifier, context.product_name,
                                                        program_path(args_), autostart_args_);
                    break;
                case Service::Shortcut:
                    // The X11 shortcut needs GTK, so GTK is initialised here if it is not yet.
                    if (auto g = need_gtk(); !g) return std::unexpected(g.error());
                    rt->shortcut_ = make_x11_shortcut(on_key_);
                    break;
            }
        }
        // GTK is required in every case for the clipboard and the shell, whether or not a service
        // needed it.
        if (auto g = need_gtk(); !g) return std::unexpected(g.error());
        rt->folders_ = make_xdg_folders();
        rt->clipboard_ = make_gtk_clipboard();
        rt->launcher_ = make_xdg_launcher();
        // The context, the page-call handler and setup are moved out of the builder into the
        // runtime.
        rt->shell_ = std::make_unique<LinuxShell>(std::move(context), std::move(page_calls_));
        rt->setup_ = std::move(setup_);
        debug_log("shell built");
        return std::unique_ptr<Runtime>(std::move(rt));
    }

private:
    enum class Service { SingleInstance, Autostart, Shortcut };
    std::vector<std::string> args_;
    std::vector<Service> services_;
    std::function<void(std::vector<std::string>, std::string)> on_second_instance_;
    std::vector<std::string> autostart_args_;
    std::function<void(const std::string&, bool)> on_key_;
    PageCallHandler page_calls_;
    std::function<Status()> setup_;
};

}  // namespace
}  // namespace linux_shell

// Only creates the builder; nothing starts until build().
std::unique_ptr<ShellBuilder> make_shell_builder(std::vector<std::string> args) {
    return std::make_unique<linux_shell::LinuxShellBuilder>(std::move(args));
}

}  // namespace vantrel
