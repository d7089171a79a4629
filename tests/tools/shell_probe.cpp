// shell_probe LABEL URL CALL...
//
// Opens one window of the real shell, labelled LABEL, on the program's own
// page URL (for example "toolbar"), serves it from the real asset table and
// routes its page calls through the real grant and command router. Once the
// page has loaded, each CALL ("command" or "command=JSON-args") is made from
// inside the page through window.__VANTREL__.invoke, one after the other; a
// CALL "js:BODY" runs BODY (an async function body) in the page instead.
// Prints one JSON line per call:
//   {"call":"status","ok":<reply>}  or  {"call":"x","error":<rejection>,"error_type":"string"}
// then {"served":[asset paths answered]} and {"location":<page URL>}, and exits 0.
// With "--clip-file PATH" first, PATH is put on the clipboard as a file (from a
// thread other than the main thread) before the page loads.
// Needs an X display; starts no single-instance service, tray or shortcut.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/commands.h"
#include "config/context.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/worker_pool.h"
#include "platform/clipboard.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/runtime.h"
#include "platform/shell.h"

using namespace vantrel;

namespace {

struct Probe {
    App app;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Runtime> runtime;
    std::string label, url;
    std::vector<std::string> calls;
    std::string clip_file;
    size_t next = 0;
    bool started = false;
    std::mutex served_mutex;
    std::vector<std::string> served;
    WebKitWebView* view = nullptr;
};

Probe probe;

void finish() {
    nlohmann::json served;
    {
        std::lock_guard lock(probe.served_mutex);
        served = probe.served;
    }
    std::printf("%s\n", nlohmann::json{{"served", served}}.dump().c_str());
    const char* uri = probe.view ? webkit_web_view_get_uri(probe.view) : nullptr;
    std::printf("%s\n", nlohmann::json{{"location", uri ? uri : ""}}.dump().c_str());
    std::fflush(stdout);
    probe.app.shell->request_exit(0);
}

void run_next();

void call_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const std::string& spec = probe.calls[probe.next - 1];
    std::string name = spec.starts_with("js:") ? "js" : spec.substr(0, spec.find('='));
    nlohmann::ordered_json line{{"call", name}};
    if (!value) {
        line["script_error"] = error ? error->message : "unknown";
        if (error) g_error_free(error);
    } else {
        char* text = jsc_value_to_string(value);
        try {
            auto outcome = nlohmann::ordered_json::parse(text ? text : "null");
            for (auto& [k, v] : outcome.items()) line[k] = v;
        } catch (const nlohmann::json::exception&) {
            line["script_error"] = text ? text : "";
        }
        g_free(text);
        g_object_unref(value);
    }
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    run_next();
}

void run_next() {
    if (probe.next >= probe.calls.size()) {
        finish();
        return;
    }
    const std::string& spec = probe.calls[probe.next++];
    auto eq = spec.find('=');
    std::string cmd = spec.substr(0, eq);
    std::string args = eq == std::string::npos ? "{}" : spec.substr(eq + 1);
    if (cmd.starts_with("js:")) {
        // A raw script body, run in the page; its result is printed as "ok".
        std::string script = "return JSON.stringify({ ok: await (async () => { " + spec.substr(3) +
                             " })() });";
        webkit_web_view_call_async_javascript_function(probe.view, script.c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, call_done, nullptr);
        return;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "cmd", "s", cmd.c_str());
    g_variant_dict_insert(&dict, "args", "s", args.c_str());
    static const char* body = R"JS(
        try {
            const reply = await window.__VANTREL__.invoke(cmd, JSON.parse(args));
            return JSON.stringify({ ok: reply === undefined ? null : reply });
        } catch (e) {
            return JSON.stringify({ error: e, error_type: typeof e });
        })JS";
    webkit_web_view_call_async_javascript_function(probe.view, body, -1, g_variant_dict_end(&dict),
                                                   nullptr, nullptr, nullptr, call_done, nullptr);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || probe.started) return;
    probe.started = true;
    run_next();
}

Status setup() {
    probe.app.state = std::make_unique<AppState>();
    WindowOptions options;
    options.label = probe.label;
    options.url = probe.url;
    options.title = "probe";
    options.logical_width = 600;
    options.logical_height = 84;
    options.visible = true;
    auto window = probe.app.shell->build_window(options);
    if (!window) return std::unexpected(window.error());
    auto web = std::dynamic_pointer_cast<linux_shell::WebWindow>(*window);
    if (!web) return fail("not a web window");
    probe.view = web->view();
    if (!probe.clip_file.empty()) {
        Clipboard& clipboard = probe.runtime->clipboard();
        // From another thread: the clipboard carries the work to this one, so
        // run it while the loop turns.
        std::thread([&clipboard] {
            auto s = clipboard.set_file(probe.clip_file);
            std::printf("%s\n", nlohmann::json{{"clip_file", bool(s)}}.dump().c_str());
            std::fflush(stdout);
        }).detach();
    }
    g_signal_connect(probe.view, "load-changed", G_CALLBACK(on_load), nullptr);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--clip-file") {
        probe.clip_file = argv[2];
        first = 3;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: shell_probe [--clip-file PATH] LABEL URL CALL...\n");
        return 2;
    }
    probe.label = argv[first];
    probe.url = argv[first + 1];
    for (int i = first + 2; i < argc; ++i) probe.calls.emplace_back(argv[i]);

    auto context = generated_context();
    if (!context) {
        std::fprintf(stderr, "shell_probe: %s\n", to_string(context.error()).c_str());
        return 1;
    }
    probe.context = std::move(*context);
    probe.app.context = probe.context.get();
    static WorkerPool workers(2);
    probe.app.tasks = &workers;

    auto builder = make_shell_builder({argv[0]});
    builder->set_page_call_handler([](PageCall call, std::function<void(PageReply)> respond) {
        auto shared = std::make_shared<std::function<void(PageReply)>>(std::move(respond));
        bool known = dispatch_command(probe.app, call.command, call.args, [shared](CommandReply r) {
            if (r) (*shared)(PageReply(std::move(*r)));
            else (*shared)(std::unexpected(std::move(r.error())));
        });
        if (!known) (*shared)(std::unexpected("command " + call.command + " not found"));
    });
    builder->set_setup(setup);

    const AppContext* ctx = probe.context.get();
    ShellContext sc;
    sc.identifier = ctx->config.identifier;
    sc.product_name = ctx->config.product_name;
    sc.version = ctx->package.version.to_string();
    sc.asset = [ctx](std::string_view path) {
        auto bytes = ctx->assets.get(path);
        if (bytes) {
            std::lock_guard lock(probe.served_mutex);
            probe.served.emplace_back(path);
        }
        return bytes;
    };
    sc.allows = [ctx](std::string_view key, std::string_view label) {
        return ctx->decide_shell_call(label, key, true) == CallDecision::ShellCommand;
    };
    auto runtime = builder->build(std::move(sc));
    if (!runtime) {
        std::fprintf(stderr, "shell_probe: %s\n", to_string(runtime.error()).c_str());
        return 1;
    }
    probe.runtime = std::move(*runtime);
    probe.app.shell = &probe.runtime->shell();
    int code = probe.runtime->run([](RunEvent& e) {
        if (e.kind == RunEvent::Kind::ExitRequested && !e.exit_code) e.prevent_exit = true;
    });
    std::fflush(stdout);
    std::_Exit(code);
}
