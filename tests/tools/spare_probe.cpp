// spare_probe: windows of the real shell built and closed on request, with
// every page call they make reported (desktop tests of the windows the shell
// builds ahead of time).
//
// Reads commands from stdin, one a line:
//   build LABEL URL [X Y W H]
//                      builds a shown window of the program's own page URL;
//                      with a place, builds it hidden and places, shows and
//                      focuses it, as the program does with its windows
//   close LABEL        requests the close of that window
//   capture on|off     tells the shell a screen capture started or ended
//   quit
// and prints JSON lines on stdout:
//   {"built":LABEL,"ok":true} or {"built":LABEL,"error":TEXT}
//   {"call":COMMAND,"window":LABEL}   for every page call, as it arrives
// Page calls go through the real grant and command router, as the program's
// do. Needs an X display; starts no single-instance service, tray or shortcut.

#include <glib.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/commands.h"
#include "config/context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/worker_pool.h"
#include "platform/runtime.h"
#include "platform/shell.h"

using namespace vantrel;

namespace {

App app;

void print(const nlohmann::json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

void command(const std::string& text) {
    std::istringstream in(text);
    std::string verb, label, url;
    in >> verb >> label >> url;
    if (verb == "build") {
        int32_t x = 0, y = 0;
        uint32_t w = 0, h = 0;
        const bool placed = static_cast<bool>(in >> x >> y >> w >> h);
        WindowOptions options;
        options.label = label;
        options.url = url;
        options.title = "probe";
        options.logical_width = 600;
        options.logical_height = 84;
        options.visible = !placed;
        auto window = app.shell->build_window(options);
        Status shown = window ? Status{} : std::unexpected(window.error());
        if (window && placed) {
            Window& built = **window;
            shown = built.set_position({x, y});
            if (shown) shown = built.set_size({w, h});
            if (shown) shown = built.show();
            if (shown) (void)built.set_focus();
        }
        if (shown) print({{"built", label}, {"ok", true}});
        else print({{"built", label}, {"error", to_string(shown.error())}});
    } else if (verb == "close") {
        if (auto w = app.shell->get_window(label)) w->request_close();
    } else if (verb == "capture") {
        app.shell->capture_running(label == "on");
    } else if (verb == "quit") {
        app.shell->request_exit(0);
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF) {
        app.shell->request_exit(0);
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        command(text);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    auto context = generated_context();
    if (!context) {
        std::fprintf(stderr, "spare_probe: %s\n", to_string(context.error()).c_str());
        return 1;
    }
    static std::unique_ptr<AppContext> owned = std::move(*context);
    app.context = owned.get();
    app.state = std::make_unique<AppState>();
    static WorkerPool workers(2);
    app.tasks = &workers;

    auto builder = make_shell_builder({argc > 0 ? argv[0] : "spare_probe"});
    builder->set_page_call_handler([](PageCall call, std::function<void(PageReply)> respond) {
        print({{"call", call.command}, {"window", call.window_label}});
        auto shared = std::make_shared<std::function<void(PageReply)>>(std::move(respond));
        bool known = dispatch_command(app, call.command, call.args, [shared](CommandReply r) {
            if (r) (*shared)(PageReply(std::move(*r)));
            else (*shared)(std::unexpected(std::move(r.error())));
        });
        if (!known) (*shared)(std::unexpected("command " + call.command + " not found"));
    });
    builder->set_setup([] {
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
        g_io_channel_unref(in);
        return Status{};
    });

    const AppContext* ctx = owned.get();
    ShellContext sc;
    sc.identifier = ctx->config.identifier;
    sc.product_name = ctx->config.product_name;
    sc.version = ctx->package.version.to_string();
    sc.asset = [ctx](std::string_view path) { return ctx->assets.get(path); };
    sc.allows = [ctx](std::string_view key, std::string_view label) {
        return ctx->decide_shell_call(label, key, true) == CallDecision::ShellCommand;
    };
    auto runtime = builder->build(std::move(sc));
    if (!runtime) {
        std::fprintf(stderr, "spare_probe: %s\n", to_string(runtime.error()).c_str());
        return 1;
    }
    static std::unique_ptr<Runtime> owned_runtime = std::move(*runtime);
    app.shell = &owned_runtime->shell();
    int code = owned_runtime->run([](RunEvent& e) {
        if (e.kind == RunEvent::Kind::ExitRequested && !e.exit_code) e.prevent_exit = true;
    });
    std::fflush(stdout);
    std::_Exit(code);
}
