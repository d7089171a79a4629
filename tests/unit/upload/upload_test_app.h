/*
 * Builds an App whose folders and files all live under a fresh folder made by mkdtemp, with a real
 * curl client so requests reach the test server. The fakes are members and App gets raw pointers
 * to them; app is declared last, so it is destroyed before what it points at, and the destructor
 * then deletes the whole folder tree. make_file and make_clip write pattern files under root for
 * the tests to upload or inspect.
 */
#pragma once
// An App for the sharing tests: real curl client, fake shell, folders,
// clipboard and launcher, all under a fresh temporary folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <stdlib.h>

#include "core/app.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_launcher.h"
#include "fakes/fake_shell.h"
#include "platform/linux/curl/http_curl.h"

namespace vantrel::testing {

class UploadTestApp {
public:
    UploadTestApp() {
        std::string tmpl = "/tmp/vantrel-upload-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the folder.
        if (char* p = ::mkdtemp(tmpl.data())) root = p;
        folders = std::make_unique<FakeFolders>(root);
        auto made = make_curl_http_client();
        // If no client can be made, http stays null and so does app.http.
        if (made) http = std::move(*made);
        app.state = std::make_unique<AppState>();
        app.shell = &shell;
        app.folders = folders.get();
        app.http = http.get();
        app.clipboard = &clipboard;
        app.launcher = &launcher;
    }
    ~UploadTestApp() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::filesystem::path data_dir() const { return root / "data" / "com.vantrel.app"; }
    std::filesystem::path device_file() const { return data_dir() / "device.json"; }

    // Writes `size` bytes of a repeating pattern.
    std::filesystem::path make_file(const std::string& name, size_t size) const {
        std::filesystem::path p = root / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        std::string block(65536, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        // Whole 64 KiB blocks, then the rest: 300,000 bytes are four blocks of 65,536 plus 37,856
        // more.
        for (size_t left = size; left > 0;) {
            size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return p;
    }

    // The names are fixed, so a second call in one test rewrites the same three files.
    ClipFiles make_clip(size_t video_bytes = 300'000) const {
        ClipFiles clip;
        clip.video = make_file("Videos/Vantrel/clip.mp4", video_bytes);
        clip.thumbnail = make_file("tmp/rec.jpg", 2'000);
        clip.card = make_file("tmp/rec.card.jpg", 3'000);
        clip.duration = 12.0;
        clip.width = 640;
        clip.height = 480;
        return clip;
    }

    std::filesystem::path root;
    std::unique_ptr<FakeFolders> folders;
    std::unique_ptr<HttpClient> http;
    fakes::FakeShell shell;
    fakes::FakeClipboard clipboard;
    fakes::FakeLauncher launcher;
    App app;
};

}  // namespace vantrel::testing
