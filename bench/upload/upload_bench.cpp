// upload_bench SERVER FILE: uploads FILE as a clip to the share server at
// SERVER with the program's sharing client (registration, creation, the
// streamed video PUT, completion) and prints, on one line,
//   total_seconds=<whole run> peak_rss_mb=<max RSS of this process> link=<link>
// The device token is kept in a temporary folder that is removed at the end.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/app.h"
#include "platform/linux/curl/http_curl.h"
#include "upload/server_client.h"

using namespace vantrel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: upload_bench SERVER FILE\n");
        return 2;
    }
    auto client = make_curl_http_client();
    if (!client) {
        std::fprintf(stderr, "upload_bench: %s\n", to_string(client.error()).c_str());
        return 1;
    }
    std::string tmpl = std::filesystem::temp_directory_path() / "vantrel-upload-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return 1;
    std::filesystem::path dir = tmpl;

    App app;
    app.state = std::make_unique<AppState>();
    app.state->phase.set(PhaseUploading{0.0});
    ServerContext ctx{server_base_url_from(std::string(argv[1])), dir / "device.json", client->get()};
    ClipFiles clip;
    clip.video = argv[2];
    clip.thumbnail = dir / "none.jpg";
    clip.card = dir / "none.card.jpg";
    clip.duration = 60.0;
    clip.width = 1920;
    clip.height = 1080;

    // The API calls take milliseconds on loopback; the video PUT is the run.
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    auto link = upload_clip(ctx, clip, app.state->upload_cancel, app);
    auto t1 = Clock::now();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!link) {
        std::fprintf(stderr, "upload_bench: %s\n", to_string(link.error()).c_str());
        return 1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double total = std::chrono::duration<double>(t1 - t0).count();
    std::printf("total_seconds=%.3f peak_rss_mb=%.1f link=%s\n", total, ru.ru_maxrss / 1024.0, link->c_str());
    return 0;
}
