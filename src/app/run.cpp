#include "app/run.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/commands/commands.h"
#include "app/tray.h"
#include "config/context.h"
#include "core/worker_pool.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/folders.h"
#include "platform/launcher.h"
#include "platform/linux/curl/http_curl.h"
#include "platform/linux/ffmpeg/encoder_ffmpeg.h"
#include "platform/linux/gtk/dialogs_gtk.h"
#include "platform/linux/pulse/audio_pulse.h"
#include "platform/linux/pulse/devices_linux.h"
#include "platform/linux/updater/updater_linux.h"
#include "platform/linux/x11/capture_x11.h"
#include "platform/shell.h"
#include "platform/shortcut.h"

namespace vantrel {

namespace {

constexpr size_t context_stack_bytes = 8 * 1024 * 1024;

std::vector<std::string> process_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Tests shorten the maximum length of a recording so that it comes within
// the test; a value that would lengthen it is ignored.
uint64_t max_recording_ms_from_environment() {
    const char* text = std::getenv("VANTREL_MAX_RECORDING_MS");
    if (!text || *text < '0' || *text > '9') return kMaxRecordingMs;
    char* end = nullptr;
    errno = 0;
    const unsigned long long ms = std::strtoull(text, &end, 10);
    if (*end || errno != 0 || ms == 0 || ms > kMaxRecordingMs) return kMaxRecordingMs;
    return ms;
}

[[noreturn]] void end_process(int code) {
    // Nothing of the program's own runs at exit: no destructors, no waiting
    // for worker threads (an upload in flight is abandoned).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    end_process(1);
}

struct ContextSlot {
    Result<std::unique_ptr<AppContext>> result = std::unexpected(Error("not built"));
};

void* build_context_thread(void* data) {
    auto* slot = static_cast<ContextSlot*>(data);
    slot->result = generated_context();
    if (!slot->result) {
        std::fprintf(stderr, "error while building the application context: %s\n",
                     to_string(slot->result.error()).c_str());
        end_process(101);
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack; the
// caller waits for it.
std::unique_ptr<AppContext> build_context() {
    ContextSlot slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_bytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("could not start the thread that builds the application context");
    pthread_join(thread, nullptr);
    return std::move(*slot.result);
}

ShellContext shell_context(const AppContext& context) {
    ShellContext sc;
    sc.identifier = context.config.identifier;
    sc.product_name = context.config.product_name;
    sc.version = context.package.version.to_string();
    const AssetProvider* assets = &context.assets;
    sc.asset = [assets](std::string_view path) { return assets->get(path); };
    const AppContext* ctx = &context;
    // The shell only asks about "plugin:" commands of its own pages.
    sc.allows = [ctx](std::string_view key, std::string_view label) {
        return ctx->decide_shell_call(label, key, true) == CallDecision::ShellCommand;
    };
    return sc;
}

}  // namespace

void run() {
    // The application lives until the process ends; it is never torn down.
    static App app;
    app.args = process_args();
    app.max_recording_ms = max_recording_ms_from_environment();

    auto builder = make_shell_builder(app.args);
    builder->add_single_instance([](std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, args, cwd);
    });
    builder->add_autostart({"--autostart"});
    // The update service takes its settings from the application context, so
    // it is made once the context exists (below); it starts nothing itself.
    builder->add_global_shortcut([](const std::string&, bool pressed) {
        on_global_shortcut(app, pressed);
    });
    builder->set_page_call_handler([](PageCall call, std::function<void(PageReply)> respond) {
        auto shared = std::make_shared<std::function<void(PageReply)>>(std::move(respond));
        bool known = dispatch_command(app, call.command, call.args, [shared](CommandReply reply) {
            if (reply) (*shared)(PageReply(std::move(*reply)));
            else (*shared)(std::unexpected(std::move(reply.error())));
        });
        if (!known) (*shared)(std::unexpected("command " + call.command + " not found"));
    });
    builder->set_setup([] { return setup_app(app); });

    static std::unique_ptr<AppContext> context = build_context();
    app.context = context.get();

    auto built = builder->build(shell_context(*context));
    if (!built) fatal("error while building Vantrel: " + to_string(built.error()));
    static std::unique_ptr<Runtime> runtime = std::move(*built);

    app.shell = &runtime->shell();
    app.folders = &runtime->folders();
    app.clipboard = &runtime->clipboard();
    app.launcher = &runtime->launcher();
    app.autostart = runtime->autostart();
    app.shortcut = runtime->shortcuts();

    static WorkerPool workers(kDefaultWorkerThreads);
    app.tasks = &workers;
    static auto updater = make_linux_update_service(*context);
    app.updater = updater.get();
    static GtkDialogs dialogs(*app.shell);
    app.dialogs = &dialogs;
    static auto devices = linux_shell::make_device_lists();
    app.devices = devices.get();
    // The shell leaves what only readies a later use while the screen is captured.
    static linux_media::X11CaptureLayer capture({}, [](bool running) { app.shell->capture_running(running); });
    app.capture = &capture;
    static linux_media::FfmpegEncoderFactory encoder;
    app.encoder = &encoder;
    static linux_media::PulseAudioLayer audio;
    app.audio = &audio;
    static auto http = make_curl_http_client();
    if (http) app.http = http->get();

    int code = runtime->run([](RunEvent& event) { on_run_event(app, event); });
    end_process(code);
}

}  // namespace vantrel
